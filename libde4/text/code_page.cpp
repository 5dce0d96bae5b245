#include "libde4/text/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "libde4/error.h"

namespace de4host {

CodePage::CodePage(const std::string& name) : name_(name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw UsageError("unknown encoding " + name + " (see iconv -l)");
    }
    static const char kReplacement[] = "\xEF\xBF\xBD";
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char* inPtr = &in;
        size_t inLeft = 1;
        char* outPtr = utf8_[b].data();
        size_t outLeft = utf8_[b].size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (done == static_cast<size_t>(-1) || inLeft != 0 || outLeft == utf8_[b].size()) {
            utf8_[b] = {kReplacement[0], kReplacement[1], kReplacement[2], 0};
            length_[b] = 3;
        } else {
            length_[b] = static_cast<uint8_t>(utf8_[b].size() - outLeft);
        }
        maxLength_ = std::max<size_t>(maxLength_, length_[b]);
        if (b < 0x80 && !(length_[b] == 1 && utf8_[b][0] == static_cast<char>(b))) {
            ascii_ = false;
        }
    }
    iconv_close(cd);
}

}  // namespace de4host
