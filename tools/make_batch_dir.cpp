// Fills DIR with COUNT copies of one database, as an archive of many DOS
// databases in one folder looks: D00001.DBD with D00001.DBM, and so on.
//
//   make_batch_dir DEFINITION DATA DIR COUNT [mixed]
//
// With `mixed` the data files' names differ from their definition files'
// in case (D00001.DBD with d00001.dbm), so that each companion has to be
// found by a name that matches only ignoring case. Files that are there
// already with the right size are left as they are.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool ReadAll(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

bool WriteIfNeeded(const std::string& path, const std::string& bytes) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == bytes.size()) {
        return true;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "mixed") == 0)) {
        std::fprintf(stderr, "usage: make_batch_dir DEFINITION DATA DIR COUNT [mixed]\n");
        return 2;
    }
    std::string definition;
    std::string data;
    if (!ReadAll(argv[1], definition) || !ReadAll(argv[2], data)) {
        std::fprintf(stderr, "make_batch_dir: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    const std::string dir = argv[3];
    const long count = std::strtol(argv[4], nullptr, 10);
    const bool mixed = argc == 6;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "make_batch_dir: %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    for (long i = 1; i <= count; ++i) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "D%05ld", i);
        std::string dataName = std::string(stem) + ".DBM";
        if (mixed) {
            for (char& c : dataName) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        const std::string defPath = dir + "/" + stem + ".DBD";
        const std::string dataPath = dir + "/" + dataName;
        if (!WriteIfNeeded(defPath, definition) || !WriteIfNeeded(dataPath, data)) {
            std::fprintf(stderr, "make_batch_dir: cannot write %s: %s\n", defPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
