// vantric stand-in: a small table of global options that the host sets,
// and the 8-bit to 16-bit string copy.
#include "vantric.h"

#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kMaxOptions = 32;
constexpr uint32_t kMaxValue = 16;

// The first `size` bytes of `value` count, at most 16. The setters zero the whole array first, so
// that the bytes after them are 0.
struct Option {
    uint32_t number;
    uint32_t size;
    unsigned char value[kMaxValue];
};

std::mutex optionsLock;
Option options[kMaxOptions];
// Entries 0 to optionCount - 1 are in use, in no order and with one entry per number; optionsLock
// covers both the table and this count.
uint32_t optionCount = 0;

// The calling thread's own options, over the global ones; no lock needed.
thread_local Option threadOptions[kMaxOptions];
thread_local uint32_t threadOptionCount = 0;

Option* FindIn(Option* table, uint32_t count, uint32_t number) {
    for (uint32_t i = 0; i < count; ++i) {
        if (table[i].number == number) {
            return &table[i];
        }
    }
    return nullptr;
}

Option* FindOption(uint32_t number) { return FindIn(options, optionCount, number); }

// Copies the smaller of the two sizes: 4 stored bytes go whole into room for 16, and *size becomes
// 4; room for 2 gets the first 2 bytes.
uint32_t Answer(const Option* found, void* answer, uint32_t* size) {
    if (found == nullptr || answer == nullptr || size == nullptr) {
        return 1;
    }
    const uint32_t n = found->size < *size ? found->size : *size;
    std::memcpy(answer, found->value, n);
    *size = n;
    return 0;
}

}  // namespace

extern "C" {

// The thread's own entry wins and needs no lock. For a global one the lock is held through the
// copy, since FindOption points into the shared table.
uint32_t UTGetGlobalOption(uint32_t option, void* answer, uint32_t* size) {
    if (const Option* own = FindIn(threadOptions, threadOptionCount, option)) {
        return Answer(own, answer, size);
    }
    std::lock_guard<std::mutex> guard(optionsLock);
    return Answer(FindOption(option), answer, size);
}

void UTwsstrcpy(uint16_t* destination, const char* source) {
    // Read as unsigned char, 0xE9 widens to 0x00E9; a signed char would give 0xFFE9. The
    // destination needs room for the text's length plus one.
    const unsigned char* from = reinterpret_cast<const unsigned char*>(source);
    while (*from != 0) {
        *destination++ = *from++;
    }
    *destination = 0;
}

void VantricSetOption(uint32_t option, const void* value, uint32_t size) {
    std::lock_guard<std::mutex> guard(optionsLock);
    Option* slot = FindOption(option);
    if (slot == nullptr) {
        // A full table takes no new number, but options already in it can still be changed.
        if (optionCount == kMaxOptions) {
            return;
        }
        slot = &options[optionCount++];
        slot->number = option;
    }
    slot->size = size < kMaxValue ? size : kMaxValue;
    std::memset(slot->value, 0, kMaxValue);
    std::memcpy(slot->value, value, slot->size);
}

void VantricSetOptionU32(uint32_t option, uint32_t value) {
    VantricSetOption(option, &value, sizeof value);
}

void VantricClearOption(uint32_t option) {
    std::lock_guard<std::mutex> guard(optionsLock);
    Option* slot = FindOption(option);
    // The last entry moves into the gap, so the order changes: clearing 5 from 5, 9, 112 leaves
    // 112, 9.
    if (slot != nullptr) {
        *slot = options[--optionCount];
    }
}

void VantricSetThreadOptionU32(uint32_t option, uint32_t value) {
    Option* slot = FindIn(threadOptions, threadOptionCount, option);
    if (slot == nullptr) {
        if (threadOptionCount == kMaxOptions) {
            return;
        }
        slot = &threadOptions[threadOptionCount++];
        slot->number = option;
    }
    slot->size = sizeof value;
    std::memset(slot->value, 0, kMaxValue);
    std::memcpy(slot->value, &value, sizeof value);
}

void VantricClearThreadOption(uint32_t option) {
    Option* slot = FindIn(threadOptions, threadOptionCount, option);
    if (slot != nullptr) {
        *slot = threadOptions[--threadOptionCount];
    }
}

}  // extern "C"
