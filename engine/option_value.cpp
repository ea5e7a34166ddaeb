/*
 * Grows, empties and frees a byte buffer that keeps one byte beyond its length for a NUL.
 */
#include "engine/option_value.h"

#include <cstring>

#include "engine/allocation.h"

OptionValue::~OptionValue() {
    EngineRelease(bytes_);
}

void OptionValue::Release() {
    EngineRelease(bytes_);
    bytes_ = nullptr;
    length_ = capacity_ = 0;
}

// Keeps the buffer for the next Append.
void OptionValue::Clear() {
    length_ = 0;
    if (bytes_) bytes_[0] = '\0';
}

// `data` must not point into this value: growing releases the old buffer before `data` is copied.
int OptionValue::Append(const char* data, std::size_t length, std::size_t maxCapacity) {
    const std::size_t needed = length_ + length + 1;
    if (needed > capacity_) {
        // 300 bytes into an empty value need 301, so 256 doubles to 512.
        std::size_t capacity = capacity_ ? capacity_ : 256;
        while (capacity < needed) capacity *= 2;
        if (maxCapacity >= needed && capacity > maxCapacity) capacity = maxCapacity;
        char* grown = static_cast<char*>(EngineAllocate(capacity));
        if (grown == nullptr) return 1;
        if (bytes_) std::memcpy(grown, bytes_, length_);
        EngineRelease(bytes_);
        bytes_ = grown;
        capacity_ = capacity;
    }
    std::memcpy(bytes_ + length_, data, length);
    length_ += length;
    bytes_[length_] = '\0';
    return 0;
}
