// Helpers of the fuzz harnesses: taking typed values off the front of the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tqfuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // The next byte, or 0 when none is left.
    std::uint8_t Byte() { return m_size ? (--m_size, *m_data++) : 0; }
    // A value in [low, high] from the next byte.
    int Between(int low, int high) { return low + Byte() % (high - low + 1); }
    bool Flag() { return Byte() & 1; }
    std::size_t Left() const { return m_size; }
    const std::uint8_t* Rest() const { return m_data; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

}  // namespace tqfuzz
