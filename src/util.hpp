// util: allocation that cannot fail, whole-file reading and mapping,
// binary printing, and UTF-8 decoding. Unrecoverable failures end the
// process through err(3) with status 1; callers never check for them.
#pragma once

#include <cstddef>
#include <cstdint>

// "0000" to "1111": the binary forms of 0 to 15.
extern const char *const bit_rep[16];

void *emalloc(size_t size);
void *ecalloc(size_t nmemb, size_t size);
void efree(void *ptr);

// Reads the whole file at path into a new buffer of exactly its bytes (no
// terminating zero). buf_len may be null. The caller frees *buf with efree.
void dump_file(const char *path, uint8_t **buf, int *buf_len);

// Reads the whole regular file at path into a new buffer of exactly its
// bytes, as dump_file does, but returns its failures: 0, or -1 with errno
// set (EISDIR for a directory, EINVAL for a FIFO, socket or device, EFBIG
// for 2 GiB or more, ENOMEM, or what opening or reading said). The caller
// frees *buf with efree; on failure it is null.
int read_file(const char *path, uint8_t **buf, int *len);

// Bytes begin to end (not included) of a buffer.
struct byte_span {
	size_t begin, end;
};

// Bytes of a file's end that a file_mark keeps.
constexpr size_t FILE_MARK_TAIL = 32;

// A file as the last overwrite_file left it, with the descriptor kept open
// on it for the next call; all zero when nothing is known or kept.
struct file_mark {
	bool open; // fd is open on the file dev and ino name
	int fd;
	uint64_t dev, ino;
	bool known; // the last write left size bytes ending in tail, at mtime
	int64_t size, mtime_s, mtime_ns;
	uint8_t tail[FILE_MARK_TAIL];
};

// Makes the file at path, created if missing, hold the len bytes at buf.
// While the file is as the last call left it (*mark, if not null, says
// so: the same file, size and time, and its last FILE_MARK_TAIL bytes read
// back as written), only the n spans of buf that changed since are
// written; otherwise all of it. The tail tells another program's file of
// the same size from ours when the content ends in a checksum of itself,
// as a PNG does. A regular file is written in place under an exclusive
// flock and cut to len, a fraction of the cost of truncating it first or
// renaming a new file over it, and a write that fails part-way cuts it to
// nothing rather than leave it part new, part old. The lock is not waited
// for beyond a few milliseconds: held by another, the call fails with
// EWOULDBLOCK. The descriptor stays open in *mark between calls and is
// used while path still names its file; file_mark_close closes it. A
// write past the file-size limit fails with EFBIG rather than raising
// SIGXFSZ. 0, or -1 with errno set; this failure is the caller's to
// report. *mark is updated either way.
int overwrite_file(const char *path, const void *buf, size_t len, file_mark *mark,
                   const byte_span *spans, int n);

// Closes the descriptor *mark keeps, if any, and forgets the file.
void file_mark_close(file_mark *mark);

// Maps the whole file at path read-only; the mapping lasts for the process.
void map_file(const uint8_t **str, int *size, const char *path);

// Prints the eight binary digits of byte, high bit first, with no newline.
void print_byte(uint8_t byte);

// Decodes one code point from the len bytes at str into *cp and returns the
// bytes consumed. A malformed sequence gives U+FFFD and consumes its maximal
// ill-formed subpart; the zero byte gives 0. Nothing is read past a byte
// that cannot continue the sequence, so a zero-terminated string may be
// passed with len SIZE_MAX. len 0 or a null str consume nothing.
size_t grapheme_decode_utf8(const char *str, size_t len, uint_least32_t *cp);
