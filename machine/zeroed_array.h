// A fixed-size array of trivially copyable elements that starts as all zero
// bytes and costs nothing until it is used: the storage is anonymous memory
// from the operating system, whose pages are zero-filled on first touch, so
// a megabyte nobody reads is never written. clear() hands the pages back and
// leaves the array all zero again at the same address, so pointers into it
// stay valid.
//
// Under AddressSanitizer the storage comes from calloc instead, so that
// reads and writes past the end are still caught.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZINDELOR_ZEROED_ARRAY_CALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || !defined(__unix__)
#define ZINDELOR_ZEROED_ARRAY_CALLOC 1
#endif

#if !defined(ZINDELOR_ZEROED_ARRAY_CALLOC)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace machine {

template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T>, "the elements are raw zero bytes");

public:
    explicit ZeroedArray(std::size_t count) : count_(count), bytes_(ReservedBytes(count)) {
        data_ = static_cast<T*>(Obtain(bytes_));
    }
    ZeroedArray() : count_(0), bytes_(0) {}
    ~ZeroedArray() { Release(data_, bytes_); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& other) noexcept : count_(other.count_), bytes_(other.bytes_), data_(other.data_) {
        other.count_ = 0;
        other.bytes_ = 0;
        other.data_ = nullptr;
    }
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        if (this != &other) {
            Release(data_, bytes_);
            count_ = other.count_;
            bytes_ = other.bytes_;
            data_ = other.data_;
            other.count_ = 0;
            other.bytes_ = 0;
            other.data_ = nullptr;
        }
        return *this;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }

    // Every element back to zero bytes, at the same address.
    void clear() {
#if defined(ZINDELOR_ZEROED_ARRAY_CALLOC)
        std::memset(static_cast<void*>(data_), 0, count_ * sizeof(T));
#else
        // A fresh private mapping over the old one: untouched zero pages
        // again, and the touched ones go back to the system.
        if (bytes_ != 0 &&
            mmap(data_, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
            std::memset(static_cast<void*>(data_), 0, count_ * sizeof(T));
        }
#endif
    }

private:
#if defined(ZINDELOR_ZEROED_ARRAY_CALLOC)
    static std::size_t ReservedBytes(std::size_t count) { return count * sizeof(T); }
    static void* Obtain(std::size_t bytes) {
        void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return p;
    }
    static void Release(void* p, std::size_t) { std::free(p); }  // free(nullptr) is allowed
#else
    static std::size_t ReservedBytes(std::size_t count) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return (count * sizeof(T) + page - 1) / page * page;
    }
    static void* Obtain(std::size_t bytes) {
        if (bytes == 0) {
            return nullptr;
        }
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return p;
    }
    static void Release(void* p, std::size_t bytes) {
        if (p != nullptr) {
            munmap(p, bytes);
        }
    }
#endif

    std::size_t count_;
    std::size_t bytes_;
    T* data_ = nullptr;
};

}  // namespace machine
