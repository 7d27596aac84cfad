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
#include <sys/resource.h>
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

// How many of a len-byte file's last bytes a mark keeps.
static size_t tail_len(size_t len)
{
	return len < FILE_MARK_TAIL ? len : FILE_MARK_TAIL;
}

static bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file, open in m and as st gives it, is still as the write
// that left m made it: the same size and time, and its last bytes read
// back as that write put them. Another program can rewrite a file at the
// same size within one tick of a coarse clock, or set the time back, but
// cannot leave the tail of a different content there when the content
// ends in its own checksum. A descriptor that cannot read gives no tail.
static bool unchanged(const file_mark &m, const struct stat &st)
{
	if (!m.known || st.st_size != m.size || st.st_mtim.tv_sec != m.mtime_s ||
	    st.st_mtim.tv_nsec != m.mtime_ns)
		return false;
	const size_t n = tail_len((size_t)st.st_size);
	uint8_t tail[FILE_MARK_TAIL];
	return pread(m.fd, tail, n, st.st_size - (off_t)n) == (ssize_t)n && memcmp(tail, m.tail, n) == 0;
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
// action ends the process. While the limit lies inside the len bytes to be
// written, it is held back, so that the write fails with EFBIG instead,
// and the signal that write raised is then taken back; one pending from
// before, which only a caller that blocked it already can have, is left
// alone. Under no limit, or one past the bytes, nothing can raise it and
// the mask is left alone: one call instead of two (a limit another thread
// lowers while the bytes are written is not seen).
struct xfsz_hold {
	bool held;
	bool was_pending;
	sigset_t old;
};

static xfsz_hold hold_xfsz(size_t len)
{
	xfsz_hold h{};
	struct rlimit limit;
	if (getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
	    (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= (rlim_t)len))
		return h;
	sigset_t xfsz, pending;
	sigemptyset(&xfsz);
	sigaddset(&xfsz, SIGXFSZ);
	h.held = pthread_sigmask(SIG_BLOCK, &xfsz, &h.old) == 0;
	h.was_pending = h.held && sigismember(&h.old, SIGXFSZ) == 1 && sigpending(&pending) == 0 &&
	                sigismember(&pending, SIGXFSZ) == 1;
	return h;
}

// failed: whether the writes failed, the only way they can have raised it.
static void release_xfsz(const xfsz_hold &h, bool failed)
{
	if (!h.held)
		return;
	sigset_t xfsz, pending;
	sigemptyset(&xfsz);
	sigaddset(&xfsz, SIGXFSZ);
	if (failed && !h.was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
		const struct timespec now = {0, 0};
		while (sigtimedwait(&xfsz, nullptr, &now) == -1 && errno == EINTR)
			;
	}
	pthread_sigmask(SIG_SETMASK, &h.old, nullptr);
}

// A lock another process holds is tried again every millisecond, this
// many times, and then given up: that process may hold it for as long as
// it likes, and a signal must not be waited through.
constexpr int LOCK_RETRIES = 5;

static int lock(int fd)
{
	for (int i = 0;; i++) {
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return 0;
		if (errno != EWOULDBLOCK && errno != EINTR)
			return errno;
		if (i == LOCK_RETRIES)
			return EWOULDBLOCK;
		const struct timespec ms = {0, 1000000};
		nanosleep(&ms, nullptr); // cut short by a signal, still counted
	}
}

// Opens path to write it, and to read the tail back when the file allows.
// Non-blocking, so that a FIFO without a reader fails instead of waiting
// for one; a file already there that is not regular is opened for
// writing only, as it was asked. Without O_NOATIME the tail's read after
// each write updates the access time, an inode write of its own on every
// call; only the file's owner may ask for that.
static int open_for_write(const char *path)
{
	const int flags = O_CREAT | O_NONBLOCK | O_CLOEXEC;
	struct stat st;
	if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
		return open(path, O_WRONLY | flags, 0666);
	int fd = open(path, O_RDWR | O_NOATIME | flags, 0666);
	if (fd == -1 && errno == EPERM)
		fd = open(path, O_RDWR | flags, 0666);
	if (fd == -1 && errno == EACCES)
		fd = open(path, O_WRONLY | flags, 0666);
	return fd;
}

// How often a write opens path again when another file has taken its
// name, before it fails with EAGAIN.
constexpr int REOPENS = 3;

// Takes the exclusive lock on the regular file path names, reusing the
// descriptor m keeps while that is still the file path names, and gives
// its state once locked in *st. 0; -1 for a file that is not regular,
// opened in *fd and not kept; or the reason it failed. A descriptor no
// longer on the file m recorded (closed and reused by its owner) is
// forgotten, not closed.
static int take(const char *path, file_mark *m, struct stat *st, int *fd)
{
	for (int tries = 0;; tries++) {
		if (m->open && (fstat(m->fd, st) != 0 || (uint64_t)st->st_dev != m->dev ||
		                (uint64_t)st->st_ino != m->ino))
			*m = file_mark{};
		if (!m->open) {
			if (tries == REOPENS)
				return EAGAIN;
			const int f = open_for_write(path);
			if (f == -1)
				return errno;
			if (fstat(f, st) != 0 || !S_ISREG(st->st_mode)) {
				*fd = f;
				return -1;
			}
			*m = file_mark{};
			m->open = true;
			m->fd = f;
			m->dev = (uint64_t)st->st_dev;
			m->ino = (uint64_t)st->st_ino;
		}
		// Another file may have been renamed over path, or path removed,
		// while the descriptor was kept or the lock waited for; a lock
		// that cannot be had on a file path no longer names is no reason
		// to fail either.
		const int why = lock(m->fd);
		struct stat now;
		const bool named = stat(path, &now) == 0 && same_file(now, *st);
		if (named && why == 0)
			*st = now;
		if (named)
			return why;
		file_mark_close(m); // also releases the lock
	}
}

static int overwrite(const char *path, const uint8_t *p, size_t len, file_mark *m,
                     const byte_span *spans, int n)
{
	struct stat st;
	int other = -1;
	int why = take(path, m, &st, &other);
	if (why == -1) { // a device or FIFO: written whole, never cut
		why = write_at(other, p, len, 0);
		if (close(other) != 0 && why == 0)
			why = errno;
		return why;
	}
	if (why != 0) {
		m->known = false;
		return why;
	}
	if (unchanged(*m, st)) {
		for (int i = 0; i < n && why == 0; i++)
			why = write_at(m->fd, p + spans[i].begin, spans[i].end - spans[i].begin, spans[i].begin);
	} else {
		why = write_at(m->fd, p, len, 0);
		if (why == 0 && (size_t)st.st_size != len && ftruncate(m->fd, (off_t)len) != 0)
			why = errno;
	}
	m->known = false;
	if (why != 0) {
		(void)ftruncate(m->fd, 0);
	} else if (fstat(m->fd, &st) == 0) {
		m->known = true;
		m->size = (int64_t)st.st_size;
		m->mtime_s = (int64_t)st.st_mtim.tv_sec;
		m->mtime_ns = (int64_t)st.st_mtim.tv_nsec;
		const size_t t = tail_len(len);
		memcpy(m->tail, p + len - t, t);
	}
	if (flock(m->fd, LOCK_UN) != 0)
		file_mark_close(m);
	return why;
}

int overwrite_file(const char *path, const void *buf, size_t len, file_mark *mark,
                   const byte_span *spans, int n)
{
	file_mark once{};
	file_mark *m = mark != nullptr ? mark : &once;
	const xfsz_hold held = hold_xfsz(len);
	int why = overwrite(path, (const uint8_t *)buf, len, m, spans, n);
	release_xfsz(held, why != 0);
	if (once.open && close(once.fd) != 0 && why == 0)
		why = errno;
	if (why == 0)
		return 0;
	errno = why;
	return -1;
}

void file_mark_close(file_mark *mark)
{
	if (mark->open)
		close(mark->fd);
	*mark = file_mark{};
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
