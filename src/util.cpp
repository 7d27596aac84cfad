#include "util.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

const char *const bit_rep[16] = {
	"0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
	"1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111",
};

void *emalloc(size_t size)
{
	void *p = malloc(size);
	if (p == nullptr)
		err(1, "malloc() of size %ld", (long)size);
	return p;
}

void *ecalloc(size_t nmemb, size_t size)
{
	void *p = calloc(nmemb, size);
	if (p == nullptr)
		err(1, "calloc() of size %ld, nmemb %ld", (long)size, (long)nmemb);
	return p;
}

void efree(void *ptr)
{
	if (ptr != nullptr)
		free(ptr);
}

// Opens path for reading, refusing anything but a regular file of under
// 2 GiB: a directory (EISDIR), a FIFO, socket or device (EINVAL), or a
// file too long for the int lengths the callers keep (EFBIG). Opened
// without blocking, so a FIFO with no writer is refused rather than
// waited on; the flag changes nothing for a regular file. The stream and
// its length, or null with errno set.
static FILE *open_regular(const char *path, int *len)
{
	const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd == -1)
		return nullptr;
	struct stat st;
	int why = 0;
	off_t end = -1;
	if (fstat(fd, &st) != 0)
		why = errno;
	else if (S_ISDIR(st.st_mode))
		why = EISDIR;
	else if (!S_ISREG(st.st_mode))
		why = EINVAL;
	else if ((end = lseek(fd, 0, SEEK_END)) == -1)
		why = errno;
	else if (end > INT_MAX)
		why = EFBIG;
	FILE *f = why == 0 ? fdopen(fd, "r") : nullptr;
	if (f == nullptr) {
		if (why == 0)
			why = errno;
		close(fd);
		errno = why;
		return nullptr;
	}
	rewind(f);
	*len = (int)end;
	return f;
}

// Ends the process for a file open_regular refused, with its reason.
[[noreturn]] static void refuse(const char *path)
{
	if (errno == EINVAL)
		errx(1, "Cannot open file %s: Not a regular file", path);
	err(1, "Cannot open file %s", path);
}

int read_file(const char *path, uint8_t **buf, int *len)
{
	if (path == nullptr || buf == nullptr || len == nullptr) {
		errno = EINVAL;
		return -1;
	}
	*buf = nullptr;
	FILE *f = open_regular(path, len);
	if (f == nullptr)
		return -1;
	*buf = (uint8_t *)malloc(*len > 0 ? (size_t)*len : 1);
	int why = *buf == nullptr ? ENOMEM : 0;
	if (why == 0 && fread(*buf, 1, (size_t)*len, f) != (size_t)*len)
		why = ferror(f) ? EIO : ENODATA; // cut short while being read
	if (fclose(f) != 0 && why == 0)
		why = errno;
	if (why == 0)
		return 0;
	free(*buf);
	*buf = nullptr;
	errno = why;
	return -1;
}

void dump_file(const char *path, uint8_t **buf, int *buf_len)
{
	int local_len;

	if (path == nullptr) {
		errno = EINVAL;
		err(1, "NULL filename");
	}
	if (buf == nullptr) {
		errno = EINVAL;
		err(1, "No buffer specified");
	}
	if (buf_len == nullptr)
		buf_len = &local_len;

	FILE *f = open_regular(path, buf_len);
	if (f == nullptr)
		refuse(path);

	*buf = (uint8_t *)emalloc((size_t)*buf_len);
	if (fread(*buf, 1, (size_t)*buf_len, f) != (size_t)*buf_len) {
		const char *why = ferror(f) ? "stream error"
		                : feof(f)   ? "EOF reached"
		                            : "unknown error";
		err(1, "fread() returned short %s", why);
	}
	if (fclose(f) != 0)
		err(1, "Error closing file");
}

// The file's identity, size and time as st gives them; the tail is the
// caller's to fill.
static file_mark mark_of(const struct stat &st)
{
	file_mark m{};
	m.dev = (uint64_t)st.st_dev;
	m.ino = (uint64_t)st.st_ino;
	m.size = (int64_t)st.st_size;
	m.mtime_s = (int64_t)st.st_mtim.tv_sec;
	m.mtime_ns = (int64_t)st.st_mtim.tv_nsec;
	return m;
}

// How many of a len-byte file's last bytes a mark keeps.
static size_t tail_len(size_t len)
{
	return len < FILE_MARK_TAIL ? len : FILE_MARK_TAIL;
}

// Whether the file at path, open as st, is still as the write that left
// mark last made it: the same file, size and time, and its last bytes
// read back as that write put them. Another program can rewrite a file at
// the same size within one tick of a coarse clock, or set the time back,
// but cannot leave the tail of a different content there when the
// content ends in its own checksum. The tail is read through a descriptor
// of its own, as the one written through may not read.
static bool unchanged(const char *path, const struct stat &st, const file_mark &mark)
{
	const file_mark now = mark_of(st);
	if (mark.ino == 0 || now.dev != mark.dev || now.ino != mark.ino || now.size != mark.size ||
	    now.mtime_s != mark.mtime_s || now.mtime_ns != mark.mtime_ns)
		return false;
	const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd == -1)
		return false;
	struct stat rd;
	const size_t n = tail_len((size_t)st.st_size);
	uint8_t tail[FILE_MARK_TAIL];
	const bool same = fstat(fd, &rd) == 0 && rd.st_dev == st.st_dev && rd.st_ino == st.st_ino &&
	                  pread(fd, tail, n, st.st_size - (off_t)n) == (ssize_t)n &&
	                  memcmp(tail, mark.tail, n) == 0;
	close(fd);
	return same;
}

// Writes the len bytes at buf to offset at: 0, or the reason it could not.
static int write_at(int fd, const uint8_t *buf, size_t len, size_t at)
{
	for (size_t done = 0; done < len;) {
		const ssize_t n = pwrite(fd, buf + done, len - done, (off_t)(at + done));
		if (n > 0)
			done += (size_t)n;
		else if (n == 0)
			return EIO;
		else if (errno != EINTR)
			return errno;
	}
	return 0;
}

// Writing past the process's file-size limit raises SIGXFSZ, whose default
// action ends the process. It is held back while overwrite_file writes, so
// that the write fails with EFBIG instead, and the signal that write
// raised is then taken back; one pending from before is left alone.
struct xfsz_hold {
	sigset_t old;
	bool was_pending;
};

static xfsz_hold hold_xfsz()
{
	xfsz_hold h;
	sigset_t xfsz, pending;
	sigemptyset(&xfsz);
	sigaddset(&xfsz, SIGXFSZ);
	pthread_sigmask(SIG_BLOCK, &xfsz, &h.old);
	h.was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ);
	return h;
}

static void release_xfsz(const xfsz_hold &h)
{
	sigset_t xfsz, pending;
	sigemptyset(&xfsz);
	sigaddset(&xfsz, SIGXFSZ);
	if (!h.was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
		const struct timespec now = {0, 0};
		while (sigtimedwait(&xfsz, nullptr, &now) == -1 && errno == EINTR)
			;
	}
	pthread_sigmask(SIG_SETMASK, &h.old, nullptr);
}

// Non-blocking, so that a FIFO without a reader fails instead of waiting
// for one; regular files ignore the flag. The lock keeps two programs
// that write the same file this way from interleaving their writes.
static int overwrite(const char *path, const uint8_t *p, size_t len, file_mark *mark,
                     const byte_span *spans, int n)
{
	const file_mark last = mark != nullptr ? *mark : file_mark{};
	if (mark != nullptr)
		*mark = file_mark{};
	const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
	if (fd == -1)
		return errno;
	struct stat st;
	const bool known = fstat(fd, &st) == 0;
	const bool regular = known && S_ISREG(st.st_mode);
	// Another writer may have changed the file while this one waited for
	// the lock: it is looked at again once the lock is held.
	if (regular) {
		while (flock(fd, LOCK_EX) != 0 && errno == EINTR)
			;
		if (fstat(fd, &st) != 0)
			st.st_size = -1; // unknown: written whole, and cut
	}
	int why = 0;
	if (regular && unchanged(path, st, last)) {
		for (int i = 0; i < n && why == 0; i++)
			why = write_at(fd, p + spans[i].begin, spans[i].end - spans[i].begin, spans[i].begin);
	} else {
		why = write_at(fd, p, len, 0);
		// Devices such as /dev/null take the bytes but cannot be cut.
		if (why == 0 && regular && (size_t)st.st_size != len && ftruncate(fd, (off_t)len) != 0)
			why = errno;
	}
	if (why != 0 && regular)
		(void)ftruncate(fd, 0);
	if (why == 0 && regular && mark != nullptr && fstat(fd, &st) == 0) {
		*mark = mark_of(st);
		const size_t t = tail_len(len);
		memcpy(mark->tail, p + len - t, t);
	}
	if (close(fd) != 0 && why == 0) // also releases the lock
		why = errno;
	if (why != 0 && mark != nullptr)
		*mark = file_mark{};
	return why;
}

int overwrite_file(const char *path, const void *buf, size_t len, file_mark *mark,
                   const byte_span *spans, int n)
{
	const xfsz_hold held = hold_xfsz();
	const int why = overwrite(path, (const uint8_t *)buf, len, mark, spans, n);
	release_xfsz(held);
	if (why == 0)
		return 0;
	errno = why;
	return -1;
}

void map_file(const uint8_t **str, int *size, const char *path)
{
	if (path == nullptr) {
		errno = EINVAL;
		err(1, "NULL filename");
	}
	FILE *f = open_regular(path, size);
	if (f == nullptr)
		refuse(path);

	void *m = mmap(nullptr, (size_t)*size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
	if (m == MAP_FAILED)
		err(1, "mmap() failed");
	*str = (const uint8_t *)m;
	if (fclose(f) != 0)
		err(1, "Error closing file");
}

void print_byte(uint8_t byte)
{
	printf("%s%s", bit_rep[byte >> 4], bit_rep[byte & 15]);
}

size_t grapheme_decode_utf8(const char *str, size_t len, uint_least32_t *cp)
{
	if (str == nullptr || len == 0) {
		if (cp != nullptr)
			*cp = 0xFFFD;
		return 0;
	}
	// No sequence is longer than four bytes, and the decoder stops at the
	// first byte that does not continue one, so the bound keeps it from
	// reading past a terminating zero.
	const int32_t n = len < 4 ? (int32_t)len : 4;
	int32_t i = 0;
	UChar32 c;
	U8_NEXT_OR_FFFD((const uint8_t *)str, i, n, c);
	if (cp != nullptr)
		*cp = (uint_least32_t)c;
	return (size_t)i;
}
