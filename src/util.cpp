#include "util.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <err.h>
#include <fcntl.h>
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

// Length of the open file f, from its descriptor's end offset. Files of
// 2 GiB or more are outside what the callers support.
static int file_length(FILE *f)
{
	const int end = (int)lseek(fileno(f), 0, SEEK_END);
	if (end == -1)
		err(1, "lseek() failed");
	return end;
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

	FILE *f = fopen(path, "r");
	if (f == nullptr)
		err(1, "Cannot open file %s", path);
	*buf_len = file_length(f);
	rewind(f);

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

static file_mark mark_of(const struct stat &st)
{
	return file_mark{(uint64_t)st.st_dev, (uint64_t)st.st_ino, (int64_t)st.st_size,
	                 (int64_t)st.st_mtim.tv_sec, (int64_t)st.st_mtim.tv_nsec};
}

static bool same_mark(const file_mark &a, const file_mark &b)
{
	return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_s == b.mtime_s &&
	       a.mtime_ns == b.mtime_ns;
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

// Non-blocking, so that a FIFO without a reader fails instead of waiting
// for one; regular files ignore the flag.
int overwrite_file(const char *path, const void *buf, size_t len, file_mark *mark,
                   const byte_span *spans, int n)
{
	const uint8_t *p = (const uint8_t *)buf;
	file_mark last = mark != nullptr ? *mark : file_mark{};
	if (mark != nullptr)
		*mark = file_mark{};
	const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
	if (fd == -1)
		return -1;
	struct stat st;
	const bool known = fstat(fd, &st) == 0;
	const bool regular = known && S_ISREG(st.st_mode);
	int why = 0;
	if (regular && last.ino != 0 && same_mark(mark_of(st), last)) {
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
	if (why == 0 && regular && mark != nullptr && fstat(fd, &st) == 0)
		*mark = mark_of(st);
	if (close(fd) != 0 && why == 0)
		why = errno;
	if (why == 0)
		return 0;
	if (mark != nullptr)
		*mark = file_mark{};
	errno = why;
	return -1;
}

void map_file(const uint8_t **str, int *size, const char *path)
{
	if (path == nullptr) {
		errno = EINVAL;
		err(1, "NULL filename");
	}
	FILE *f = fopen(path, "r");
	if (f == nullptr)
		err(1, "Cannot open file %s", path);
	*size = file_length(f);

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
