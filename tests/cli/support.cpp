#include "tests/cli/support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

namespace tav::test {

std::string MakeY4m(const std::string& header, int w, int h, int bits, int frames, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<unsigned> sample(0, (1u << bits) - 1);
    std::string s = header + "\n";
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        for (int i = 0; i < 3 * w * h; ++i) {
            // Runs of the extremes beside uniform values, as real footage clips.
            unsigned v = sample(rng);
            const unsigned pick = rng() % 8;
            v = pick == 0 ? 0 : (pick == 1 ? (1u << bits) - 1 : v);
            if (bits > 8) {
                s += static_cast<char>(v & 0xff);
                s += static_cast<char>(v >> 8);
            } else {
                s += static_cast<char>(v);
            }
        }
    }
    return s;
}

std::vector<unsigned> PlaneOf(const std::string& y4m, int w, int h, int bits, int frame, int plane) {
    const std::size_t bps = bits > 8 ? 2 : 1;
    const std::size_t frame_bytes = 3 * bps * w * h;
    std::size_t pos = y4m.find('\n') + 1 + frame * (6 + frame_bytes) + 6 + plane * bps * w * h;
    std::vector<unsigned> out(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(y4m.data() + pos + i * bps);
        out[i] = bps == 2 ? (p[0] | p[1] << 8) : p[0];
    }
    return out;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrelin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> ScratchDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

std::string Quote(const std::string& arg) {
    std::string q(1, '\'');
    for (const char c : arg) {
        if (c == '\'') {
            q.append("'\\''");
        } else {
            q.push_back(c);
        }
    }
    q.push_back('\'');
    return q;
}

}  // namespace

RunResult RunTavrelin(const std::vector<std::string>& args, const std::string& input) {
    ScratchDir io;
    WriteFile(io.Path("in"), input);
    std::string cmd = Quote(TAV_CLI_PATH);
    for (const std::string& a : args) {
        cmd.append(" ").append(Quote(a));
    }
    cmd.append(" <").append(Quote(io.Path("in")));
    cmd.append(" >").append(Quote(io.Path("out")));
    cmd.append(" 2>").append(Quote(io.Path("err")));
    const int raw = std::system(cmd.c_str());
    RunResult r;
    // The shell reports a program killed by a signal as 128 + the signal.
    if (raw != -1 && WIFEXITED(raw) && WEXITSTATUS(raw) < 128) {
        r.status = WEXITSTATUS(raw);
    }
    r.out = ReadFile(io.Path("out"));
    r.err = ReadFile(io.Path("err"));
    return r;
}

}  // namespace tav::test
