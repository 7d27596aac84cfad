// Utilities: the fatal-error policy, whole-file reading, binary printing
// and UTF-8 decoding.
#include "util.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <sys/file.h>
#include <thread>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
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

// Paths that are not a regular file, or one too long for an int length.
// A FIFO with no writer must be refused at once, not waited on.
struct NotAFile {
	const char *name;
	int error;        // what read_file says
	const char *why;  // what the fatal readers say after the path
};

class NotARegularFile : public testing::TestWithParam<NotAFile> {
protected:
	std::string dir, path;

	void SetUp() override
	{
		char tmpl[] = "/tmp/atlastext-util-XXXXXX";
		dir = mkdtemp(tmpl);
		path = dir + "/monospace.ttf";
		const std::string name = GetParam().name;
		if (name == "directory") {
			ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
		} else if (name == "fifo") {
			ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
		} else if (name == "device") {
			ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
		} else { // 2 GiB, sparse
			const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(ftruncate(fd, (off_t)INT32_MAX + 1), 0);
			close(fd);
		}
	}
	void TearDown() override
	{
		rmdir(path.c_str());
		unlink(path.c_str());
		rmdir(dir.c_str());
	}
};

TEST_P(NotARegularFile, IsRefusedWithThePathAndTheReason)
{
	uint8_t *buf = (uint8_t *)"untouched";
	int len = 0;
	errno = 0;
	EXPECT_EQ(read_file(path.c_str(), &buf, &len), -1);
	EXPECT_EQ(errno, GetParam().error) << strerror(errno);

	const std::string message = "^test_util: Cannot open file " + path + ": " + GetParam().why + "\n$";
	EXPECT_EXIT(dump_file(path.c_str(), &buf, &len), testing::ExitedWithCode(1), message);
	const uint8_t *str;
	EXPECT_EXIT(map_file(&str, &len, path.c_str()), testing::ExitedWithCode(1), message);
}

INSTANTIATE_TEST_SUITE_P(Paths, NotARegularFile,
                         testing::Values(NotAFile{"directory", EISDIR, "Is a directory"},
                                         NotAFile{"fifo", EINVAL, "Not a regular file"},
                                         NotAFile{"device", EINVAL, "Not a regular file"},
                                         NotAFile{"two_gib", EFBIG, "File too large"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReadFile, ReturnsTheBytesOrTheReason)
{
	const std::string bytes("ab\0cd\xff", 6);
	const std::string path = write_temp(bytes);
	uint8_t *buf = nullptr;
	int len = -1;
	ASSERT_EQ(read_file(path.c_str(), &buf, &len), 0);
	EXPECT_EQ(std::string((const char *)buf, (size_t)len), bytes);
	efree(buf);
	unlink(path.c_str());

	errno = 0;
	EXPECT_EQ(read_file("/nonexistent/monospace.ttf", &buf, &len), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(buf, nullptr);
	errno = 0;
	EXPECT_EQ(read_file(nullptr, &buf, &len), -1);
	EXPECT_EQ(errno, EINVAL);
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

// Another program's file of the same size, with the time put back as our
// last write left it: only its tail tells it from ours, and it must get
// the whole buffer, not our changed spans over its bytes.
TEST(OverwriteFile, ForeignFileOfTheSameSizeAndTimeGetsTheWholeBuffer)
{
	const std::string path = write_temp("");
	std::string buf(8000, 'a');
	buf.replace(7990, 10, "checksum-1");
	file_mark mark{};
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, nullptr, 0), 0);

	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	std::string foreign(8000, 'f');
	foreign.replace(7990, 10, "checksum-2");
	const int fd = open(path.c_str(), O_WRONLY);
	ASSERT_EQ(pwrite(fd, foreign.data(), foreign.size(), 0), (ssize_t)foreign.size());
	const timespec times[2] = {st.st_atim, st.st_mtim};
	ASSERT_EQ(futimens(fd, times), 0);
	close(fd);

	buf.replace(100, 3, "xyz");
	buf.replace(7990, 10, "checksum-3");
	const byte_span changed[2] = {{100, 103}, {7990, 8000}};
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, changed, 2), 0);
	EXPECT_TRUE(slurp(path) == buf) << "the foreign bytes outside the spans stayed";
	unlink(path.c_str());
}

// Another writer's lock is not waited out: the write fails at once with
// EWOULDBLOCK and leaves the file alone, so that neither a writer that
// keeps its lock nor a signal meanwhile holds the caller up. Once the lock
// is let go, the next write looks at the file as that writer left it: a
// longer file is cut to our bytes, not left with the other's tail.
TEST(OverwriteFile, AnotherWritersLockFailsTheWriteThenTheNextLooksAgain)
{
	const std::string path = write_temp("");
	const std::string ours(1000, 'a'), theirs(5000, 't');
	file_mark mark{};
	ASSERT_EQ(overwrite_file(path.c_str(), ours.data(), ours.size(), &mark, nullptr, 0), 0);

	const int fd = open(path.c_str(), O_WRONLY);
	ASSERT_EQ(flock(fd, LOCK_EX), 0);
	ASSERT_EQ(pwrite(fd, theirs.data(), theirs.size(), 0), (ssize_t)theirs.size());
	const byte_span one = {0, 1};
	std::future<int> write = std::async(std::launch::async, [&] {
		errno = 0;
		return overwrite_file(path.c_str(), ours.data(), ours.size(), &mark, &one, 1) == 0 ? 0 : errno;
	});
	const bool returned = write.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
	const std::string meanwhile = slurp(path);
	ASSERT_EQ(flock(fd, LOCK_UN), 0); // a write still waiting gets it now
	const int why = write.get();
	close(fd);
	ASSERT_TRUE(returned) << "the write waited for the lock";
	EXPECT_EQ(why, EWOULDBLOCK) << strerror(why);
	EXPECT_TRUE(meanwhile == theirs);

	ASSERT_EQ(overwrite_file(path.c_str(), ours.data(), ours.size(), &mark, &one, 1), 0);
	EXPECT_TRUE(slurp(path) == ours) << slurp(path).size() << " bytes";
	file_mark_close(&mark);
	unlink(path.c_str());
}

// The bytes of the file at path, or "(none)" when there is none.
static std::string contents(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0 ? slurp(path) : "(none)";
}

// The write goes to the file path names once the lock is held, not to the
// one the last write left open: a file renamed over the path, or the path
// removed, between two writes or while another writer held the lock.
TEST(OverwriteFile, GoesToTheFileThePathNamesOnceLocked)
{
	const struct {
		const char *name;
		bool locked_meanwhile; // another writer holds the lock over the change
		bool renamed;          // a file of the same size takes the name, else none
	} cases[] = {
		{"renamed between writes", false, true},
		{"removed between writes", false, false},
		{"renamed under another's lock", true, true},
	};
	for (const auto &c : cases) {
		const std::string path = write_temp("");
		std::string buf(4000, 'a');
		file_mark mark{};
		ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, nullptr, 0), 0) << c.name;

		const int holder = c.locked_meanwhile ? open(path.c_str(), O_RDONLY) : -1;
		if (c.locked_meanwhile) {
			ASSERT_EQ(flock(holder, LOCK_EX), 0);
			EXPECT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, nullptr, 0), -1) << c.name;
		}
		if (c.renamed) {
			const std::string other = write_temp(std::string(buf.size(), 'f'));
			ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
		} else {
			ASSERT_EQ(unlink(path.c_str()), 0);
		}
		if (holder != -1)
			close(holder); // lets the lock go

		buf.replace(10, 3, "xyz");
		const byte_span span = {10, 13};
		ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, &span, 1), 0) << c.name;
		EXPECT_TRUE(contents(path) == buf) << c.name << ": " << contents(path).substr(0, 16);
		file_mark_close(&mark);
		unlink(path.c_str());
	}
}

// The descriptor a mark keeps belongs to the mark, but a host may close
// it anyway and have its number given to a file of its own: that file is
// neither written nor closed, and the write goes to the path.
TEST(OverwriteFile, KeptDescriptorReusedForAnotherFileIsLeftAlone)
{
	const std::string path = write_temp(""), theirs = write_temp("the host's own");
	std::string buf(100, 'a');
	file_mark mark{};
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, nullptr, 0), 0);
	ASSERT_TRUE(mark.open);
	const int kept = mark.fd;
	const int fd = open(theirs.c_str(), O_RDWR);
	ASSERT_EQ(dup2(fd, kept), kept); // closes ours, as the host's close would
	close(fd);

	buf.replace(0, 3, "xyz");
	const byte_span span = {0, 3};
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, &span, 1), 0);
	EXPECT_TRUE(slurp(path) == buf);
	EXPECT_EQ(slurp(theirs), "the host's own");
	struct stat kept_st, theirs_st;
	ASSERT_EQ(stat(theirs.c_str(), &theirs_st), 0);
	EXPECT_TRUE(fstat(kept, &kept_st) == 0 && kept_st.st_ino == theirs_st.st_ino)
	    << "the host's descriptor was closed";
	const int probe = open(theirs.c_str(), O_RDONLY);
	EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0) << "the host's file was left locked";
	close(probe);
	close(kept);
	file_mark_close(&mark);
	unlink(path.c_str());
	unlink(theirs.c_str());
}

// A write cut short by the file-size limit leaves nothing rather than the
// new bytes' start on the old bytes' end, and fails with EFBIG where the
// limit's signal would have ended the process; the signal is neither left
// pending nor its mask changed.
TEST(OverwriteFile, WriteCutShortByTheSizeLimitFailsAndEmptiesTheFile)
{
	const std::string path = write_temp(std::string(3000, 'o'));
	rlimit old;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
	const rlimit limit = {4096, old.rlim_max};
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	sigset_t before, after, pending;
	pthread_sigmask(SIG_SETMASK, nullptr, &before);
	const std::string bytes(10000, 'n');
	errno = 0;
	EXPECT_EQ(overwrite_file(path.c_str(), bytes.data(), bytes.size(), nullptr, nullptr, 0), -1);
	EXPECT_EQ(errno, EFBIG);
	pthread_sigmask(SIG_SETMASK, nullptr, &after);
	sigpending(&pending);
	EXPECT_EQ(sigismember(&after, SIGXFSZ), sigismember(&before, SIGXFSZ));
	EXPECT_FALSE(sigismember(&pending, SIGXFSZ));
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
	EXPECT_EQ(slurp(path), "");
	unlink(path.c_str());
}

// A limit lowered below the file between two writes: the next write of
// changed spans past it fails with EFBIG, not the limit's signal, though
// the last write found no limit to guard against.
TEST(OverwriteFile, SizeLimitLoweredBetweenWritesFailsTheNext)
{
	const std::string path = write_temp("");
	std::string buf(10000, 'a');
	file_mark mark{};
	ASSERT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, nullptr, 0), 0);
	rlimit old;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
	const rlimit limit = {4096, old.rlim_max};
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	buf.replace(9000, 3, "xyz");
	const byte_span span = {9000, 9003};
	errno = 0;
	EXPECT_EQ(overwrite_file(path.c_str(), buf.data(), buf.size(), &mark, &span, 1), -1);
	EXPECT_EQ(errno, EFBIG);
	sigset_t pending;
	sigpending(&pending);
	EXPECT_FALSE(sigismember(&pending, SIGXFSZ));
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
	EXPECT_EQ(slurp(path), "");
	file_mark_close(&mark);
	unlink(path.c_str());
}

// A caller that blocks SIGXFSZ itself keeps it blocked, and what it had
// pending: one raised before the write stays pending, the one the write
// raised does not.
TEST(OverwriteFile, SizeLimitLeavesABlockingCallersSignalsAsTheyWere)
{
	sigset_t xfsz, old, pending;
	sigemptyset(&xfsz);
	sigaddset(&xfsz, SIGXFSZ);
	ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &xfsz, &old), 0);
	rlimit was;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
	const rlimit limit = {4096, was.rlim_max};
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	const std::string bytes(10000, 'n');
	for (const bool raised_before : {false, true}) {
		const std::string path = write_temp("");
		if (raised_before)
			raise(SIGXFSZ);
		errno = 0;
		EXPECT_EQ(overwrite_file(path.c_str(), bytes.data(), bytes.size(), nullptr, nullptr, 0), -1);
		EXPECT_EQ(errno, EFBIG);
		sigset_t mask;
		pthread_sigmask(SIG_SETMASK, nullptr, &mask);
		EXPECT_TRUE(sigismember(&mask, SIGXFSZ));
		sigpending(&pending);
		EXPECT_EQ(sigismember(&pending, SIGXFSZ) == 1, raised_before) << "raised before: " << raised_before;
		const struct timespec now = {0, 0};
		while (sigtimedwait(&xfsz, nullptr, &now) == SIGXFSZ) // at most the one raised here
			;
		unlink(path.c_str());
	}
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
