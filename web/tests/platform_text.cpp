// What the page's module depends on its C library for, printed the same
// way natively and in WebAssembly, so that the two outputs can be compared
// line by line: the UTF-8 of every byte in each code page the page offers,
// and the text of floating-point numbers (emscripten's libc++ has no
// floating-point to_chars; the portable text must match the native one).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>

#include "support/float_bits.h"
#include "text/code_page.h"
#include "text/number_text.h"

namespace {

void PrintCodePage(const char* name) {
    std::printf("codepage %s", name);
    try {
        const libde4::CodePage page(name);
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            std::printf(" ");
            for (const char c : page.ToUtf8(std::string_view(&byte, 1))) {
                std::printf("%02x", static_cast<unsigned char>(c));
            }
        }
    } catch (const std::exception& e) {
        std::printf(" unknown");
    }
    std::printf("\n");
}

void PrintNumbers(int count) {
    std::mt19937_64 random(2024);
    char buf[700];
    for (int i = 0; i < count; ++i) {
        const uint64_t bits = random();
        const auto d = de4test::FromBits<double>(bits);
        const auto f = de4test::FromBits<float>(bits >> 17);
        // Values as data holds them: a few digits, a modest exponent.
        const double money = static_cast<double>(static_cast<int64_t>(bits % 2000001) - 1000000) /
                             std::pow(10.0, static_cast<int>(bits % 7));
        const int places = static_cast<int>(bits % 19);
        std::printf("%016llx", static_cast<unsigned long long>(bits));
        for (const double v : {d, money}) {
            std::printf(" %s", std::string(buf, libde4::ShortestNumberText(buf, buf + sizeof buf, v)).c_str());
            std::printf(" %s", std::string(buf, libde4::FixedNumberText(buf, buf + sizeof buf, v, places)).c_str());
        }
        for (const float v : {f, static_cast<float>(money)}) {
            std::printf(" %s", std::string(buf, libde4::ShortestNumberText(buf, buf + sizeof buf, v)).c_str());
            std::printf(" %s", std::string(buf, libde4::FixedNumberText(buf, buf + sizeof buf, v, places)).c_str());
        }
        double back = 0;
        const std::string text(buf, libde4::FixedNumberText(buf, buf + sizeof buf, money, places));
        const bool read = libde4::ReadNumberText(text, back);
        uint64_t backBits = 0;
        std::memcpy(&backBits, &back, 8);
        std::printf(" %d %016llx\n", read ? 1 : 0, static_cast<unsigned long long>(backBits));
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        PrintCodePage(argv[i]);
    }
    PrintNumbers(20000);
    return 0;
}
