// Utilities: the fatal-error policy, whole-file reading, binary printing
// and UTF-8 decoding.
#include "util.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::string write_temp(const std::string &bytes)
{
	char path[] = "/tmp/atlastext-util-XXXXXX";
	int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
	close(fd);
	return path;
}

TEST(DumpFile, ReadsExactlyTheFilesBytes)
{
	const std::string bytes("ab\0cd\xff", 6);
	const std::string path = write_temp(bytes);
	uint8_t *buf = nullptr;
	int len = -1;
	dump_file(path.c_str(), &buf, &len);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(len, 6);
	EXPECT_EQ(std::string((const char *)buf, (size_t)len), bytes);
	efree(buf);

	dump_file(path.c_str(), &buf, nullptr); // the length is optional
	EXPECT_EQ(memcmp(buf, bytes.data(), bytes.size()), 0);
	efree(buf);
	unlink(path.c_str());
}

TEST(DumpFile, EmptyFileGivesNoBytes)
{
	const std::string path = write_temp("");
	uint8_t *buf = nullptr;
	int len = -1;
	dump_file(path.c_str(), &buf, &len);
	EXPECT_EQ(len, 0);
	efree(buf);
	unlink(path.c_str());
}

TEST(DumpFileDeathTest, FailuresEndTheProcessWithErrLine)
{
	uint8_t *buf;
	int len;
	EXPECT_EXIT(dump_file("/nonexistent/monospace.ttf", &buf, &len),
	            testing::ExitedWithCode(1),
	            "^test_util: Cannot open file /nonexistent/monospace.ttf: "
	            "No such file or directory\n$");
	EXPECT_EXIT(dump_file(nullptr, &buf, &len), testing::ExitedWithCode(1),
	            "^test_util: NULL filename: Invalid argument\n$");
	EXPECT_EXIT(dump_file("/dev/null", nullptr, &len), testing::ExitedWithCode(1),
	            "^test_util: No buffer specified: Invalid argument\n$");
}

TEST(MapFile, MapsTheWholeFile)
{
	const std::string path = write_temp("mapped\n");
	const uint8_t *str = nullptr;
	int size = 0;
	map_file(&str, &size, path.c_str());
	ASSERT_EQ(size, 7);
	EXPECT_EQ(std::string((const char *)str, 7), "mapped\n");
	unlink(path.c_str());

	EXPECT_EXIT(map_file(&str, &size, "/nonexistent"), testing::ExitedWithCode(1),
	            "Cannot open file /nonexistent: No such file or directory");
}

static std::string slurp(const std::string &path)
{
	uint8_t *buf = nullptr;
	int len = 0;
	dump_file(path.c_str(), &buf, &len);
	std::string s((const char *)buf, (size_t)len);
	efree(buf);
	return s;
}

// Whatever the file held before, it holds exactly the new bytes after.
TEST(OverwriteFile, LeavesExactlyTheNewBytes)
{
	const std::string bytes(5000, 'n');
	for (const std::string &before : {std::string(), std::string("short"), std::string(20000, 'o')}) {
		const std::string path = write_temp(before);
		ASSERT_EQ(overwrite_file(path.c_str(), bytes.data(), bytes.size(), nullptr, nullptr, 0), 0) << strerror(errno);
		EXPECT_EQ(slurp(path), bytes) << "over " << before.size() << " bytes";
		unlink(path.c_str());
	}
	const std::string path = write_temp("") + ".new"; // a file not yet there
	ASSERT_EQ(overwrite_file(path.c_str(), bytes.data(), bytes.size(), nullptr, nullptr, 0), 0);
	EXPECT_EQ(slurp(path), bytes);
	unlink(path.c_str());
	EXPECT_EQ(overwrite_file("/dev/null", bytes.data(), bytes.size(), nullptr, nullptr, 0), 0); // nothing to cut
}

// Paths that cannot take the bytes fail with the reason in errno, at once:
// a FIFO nobody reads must not block the caller.
TEST(OverwriteFile, FailsWithTheReason)
{
	char tmpl[] = "/tmp/atlastext-util-XXXXXX";
	const std::string dir = mkdtemp(tmpl);
	const std::string fifo = dir + "/fifo", full = dir + "/full";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
	const struct {
		std::string path;
		int error;
	} cases[] = {
		{dir, EISDIR},
		{dir + "/missing/file", ENOENT},
		{full, ENOSPC},
		{fifo, ENXIO},
	};
	for (const auto &c : cases) {
		errno = 0;
		EXPECT_EQ(overwrite_file(c.path.c_str(), "abc", 3, nullptr, nullptr, 0), -1) << c.path;
		EXPECT_EQ(errno, c.error) << c.path << ": " << strerror(errno);
	}
	unlink(fifo.c_str());
	unlink(full.c_str());
	rmdir(dir.c_str());
}

// While the file is as the last write left it, only the changed spans go
// out; once anything else has touched it, the whole buffer does.
TEST(OverwriteFile, SendsOnlyChangedSpansToAFileLeftAlone)
{
	const std::string path = write_temp("");
	std::string buf(8000, 'a');
	file_mark mark{};
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, nullptr, 0), 0);
	EXPECT_EQ(slurp(path), buf);

	// Spans that leave out a change are trusted: the file shows what was sent.
	buf.replace(100, 3, "xyz");
	buf.replace(7000, 3, "uvw");
	const byte_span one = {100, 103};
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, &one, 1), 0);
	std::string want = std::string(8000, 'a').replace(100, 3, "xyz");
	EXPECT_EQ(slurp(path), want);

	// Touched by another writer: its time, then its length.
	const timespec past[2] = {{1, 0}, {1, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, &one, 1), 0);
	EXPECT_EQ(slurp(path), buf);
	ASSERT_EQ(truncate(path.c_str(), 10), 0);
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, &one, 1), 0);
	EXPECT_EQ(slurp(path), buf);
	unlink(path.c_str());
}

// A write cut short (here by the file size limit) leaves nothing rather
// than the new bytes' start on the old bytes' end.
TEST(OverwriteFile, WriteCutShortEmptiesTheFile)
{
	const std::string path = write_temp(std::string(3000, 'o'));
	signal(SIGXFSZ, SIG_IGN);
	const rlimit limit = {4096, 4096};
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	const std::string bytes(10000, 'n');
	errno = 0;
	EXPECT_EQ(overwrite_file(path.c_str(), bytes.data(), bytes.size(), nullptr, nullptr, 0), -1);
	EXPECT_EQ(errno, EFBIG);
	EXPECT_EQ(slurp(path), "");
	unlink(path.c_str());
}

TEST(Alloc, FailureEndsTheProcess)
{
	volatile size_t huge = SIZE_MAX / 2; // no compiler may see it coming
	EXPECT_EXIT(emalloc(huge), testing::ExitedWithCode(1),
	            "test_util: malloc\\(\\) of size [0-9]+: Cannot allocate memory\n$");
	EXPECT_EXIT(ecalloc(huge, 4), testing::ExitedWithCode(1),
	            "test_util: calloc\\(\\) of size 4, nmemb [0-9]+: Cannot allocate memory\n$");
	efree(nullptr);
}

TEST(PrintByte, HighNibbleFirstWithoutNewline)
{
	testing::internal::CaptureStdout();
	print_byte(0xA5);
	print_byte(0x0F);
	fflush(stdout);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "1010010100001111");
	EXPECT_STREQ(bit_rep[0], "0000");
	EXPECT_STREQ(bit_rep[15], "1111");
}

// Each case: input bytes, then (bytes consumed, code point) for each
// decode step until the input is used up.
struct Utf8Case {
	const char *name;
	std::string in;
	std::vector<std::pair<size_t, uint32_t>> steps;
};

static void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

static const uint32_t R = 0xFFFD;

static const Utf8Case utf8_cases[] = {
	{"ascii", "A", {{1, 'A'}}},
	{"two_bytes", "\xC3\xA9", {{2, 0xE9}}},
	{"three_bytes", "\xE2\x82\xAC", {{3, 0x20AC}}},
	{"four_bytes", "\xF0\x9F\x98\x80", {{4, 0x1F600}}},
	{"highest_scalar", "\xF4\x8F\xBF\xBF", {{4, 0x10FFFF}}},
	{"zero_byte", std::string("\0", 1), {{1, 0}}},
	{"lone_continuation", "\x80", {{1, R}}},
	{"invalid_lead", "\xFF" "a", {{1, R}, {1, 'a'}}},
	{"overlong_two", "\xC0\xAF", {{1, R}, {1, R}}},
	{"overlong_three", "\xE0\x80\xAF", {{1, R}, {1, R}, {1, R}}},
	{"surrogate", "\xED\xA0\x80", {{1, R}, {1, R}, {1, R}}},
	{"above_max", "\xF4\x90\x80\x80", {{1, R}, {1, R}, {1, R}, {1, R}}},
	{"truncated_three", "\xE2\x82" "b", {{2, R}, {1, 'b'}}},
	{"truncated_four", "\xF0\x9F\x98" "c", {{3, R}, {1, 'c'}}},
	{"truncated_before_zero", std::string("\xE2\x82\0", 3), {{2, R}, {1, 0}}},
	{"cut_by_length", std::string("\xC3", 1), {{1, R}}},
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, DecodesAsUnicodeRecommends)
{
	const Utf8Case &c = GetParam();
	size_t off = 0;
	for (const auto &[n, cp] : c.steps) {
		uint_least32_t got = 1234;
		EXPECT_EQ(grapheme_decode_utf8(c.in.data() + off, c.in.size() - off, &got), n)
			<< "at byte " << off;
		EXPECT_EQ(got, cp) << "at byte " << off;
		off += n;
	}
	EXPECT_EQ(off, c.in.size());
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8, testing::ValuesIn(utf8_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Utf8Bounds, NothingToDecode)
{
	uint_least32_t cp = 0;
	EXPECT_EQ(grapheme_decode_utf8("a", 0, &cp), 0u);
	EXPECT_EQ(grapheme_decode_utf8(nullptr, 4, &cp), 0u);
}

TEST(Utf8Bounds, StopsAtTerminatorWithUnboundedLength)
{
	// A lead byte right before the end must not pull the terminator in.
	const char s[] = "\xF0";
	uint_least32_t cp = 0;
	EXPECT_EQ(grapheme_decode_utf8(s, SIZE_MAX, &cp), 1u);
	EXPECT_EQ(cp, R);
	EXPECT_EQ(grapheme_decode_utf8(s + 1, SIZE_MAX, &cp), 1u);
	EXPECT_EQ(cp, 0u);
}
