// Where the SoundFont reader takes its bytes from: a file, read at an offset without moving any
// shared position (so that a view over it can be read from several places), or bytes already in
// memory (the fuzz targets, the tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // False when the range cannot be read whole.
    virtual bool Read(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

// A file opened for reading; Size is its size when opened.
class FileSource final : public ByteSource {
public:
    // Check Opened (and, if not, errno).
    explicit FileSource(const std::string& path);
    // An open descriptor the caller keeps.
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool Opened() const { return m_fd >= 0; }
    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t offset, void* buffer, std::size_t size) override;

private:
    int m_fd = -1;
    bool m_owned = false;
    std::uint64_t m_size = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const unsigned char> bytes) : m_bytes(bytes) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    bool Read(std::uint64_t offset, void* buffer, std::size_t size) override;

private:
    std::span<const unsigned char> m_bytes;
};
