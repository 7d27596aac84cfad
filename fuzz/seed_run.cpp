// A fuzz target's main without libFuzzer, for the test suite: each file
// named, and each file in a directory named (in name order), is one input,
// run through the target's LLVMFuzzerTestOneInput once. Every input is
// read before LLVMFuzzerInitialize, which may change the working
// directory. A target reports a fault by ending the process, so a run that
// returns has passed; it prints how many inputs it ran.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
	std::vector<fs::path> files;
	for (int i = 1; i < argc; i++) {
		std::vector<fs::path> in_dir;
		if (fs::is_directory(argv[i])) {
			for (const fs::directory_entry &e : fs::directory_iterator(argv[i]))
				if (e.is_regular_file())
					in_dir.push_back(e.path());
			std::sort(in_dir.begin(), in_dir.end());
		} else {
			in_dir.push_back(argv[i]);
		}
		files.insert(files.end(), in_dir.begin(), in_dir.end());
	}
	std::vector<std::string> inputs;
	for (const fs::path &p : files) {
		std::ifstream in(p, std::ios::binary);
		if (!in) {
			fprintf(stderr, "%s: cannot read\n", p.c_str());
			return 1;
		}
		inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	if (inputs.empty()) {
		fprintf(stderr, "no inputs\n");
		return 1;
	}
	LLVMFuzzerInitialize(&argc, &argv);
	for (size_t i = 0; i < inputs.size(); i++) {
		// A buffer of the input's own size, as libFuzzer gives, so that the
		// sanitizers see a read past its end.
		const size_t n = inputs[i].size();
		const std::unique_ptr<uint8_t[]> data(new uint8_t[n]);
		std::copy(inputs[i].begin(), inputs[i].end(), data.get());
		fprintf(stderr, "%s\n", files[i].c_str());
		LLVMFuzzerTestOneInput(data.get(), n);
	}
	fprintf(stderr, "%zu inputs ran\n", inputs.size());
	return 0;
}
