// Shared test fixtures: a temporary folder and a recorder of message boxes.
#pragma once

#include "TqAfx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// TQ_UNDER_ADDRESS_SANITIZER and TQ_UNDER_THREAD_SANITIZER: set when built with that sanitizer,
// by GCC (which defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__) or by clang (which tells
// it through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define TQ_UNDER_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TQ_UNDER_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(TQ_UNDER_ADDRESS_SANITIZER)
#define TQ_UNDER_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer) && !defined(TQ_UNDER_THREAD_SANITIZER)
#define TQ_UNDER_THREAD_SANITIZER 1
#endif
#endif

// A fresh folder under the test temp folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "tq-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // The folder with a trailing separator, as the library joins folders and names.
    std::string Slashed() const { return m_path + "/"; }
    // Writes `bytes` into the file `name` of the folder and returns the file's path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = Slashed() + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    void MakeDir(const std::string& name) const { std::filesystem::create_directory(Slashed() + name); }

private:
    std::string m_path;
};

// Collects every message box, in order, instead of showing it; restores the previous handler.
class MessageRecorder {
public:
    struct Box {
        std::string text;
        unsigned type;
        unsigned helpContext;
    };

    MessageRecorder()
        : m_previous(TqSetMessageHandler([this](const char* text, unsigned type, unsigned help) {
              m_boxes.push_back(Box{text ? text : "", type, help});
              return IDOK;
          })) {}
    ~MessageRecorder() { TqSetMessageHandler(std::move(m_previous)); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    const std::vector<Box>& Boxes() const { return m_boxes; }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Box& box : m_boxes) texts.push_back(box.text);
        return texts;
    }
    void Clear() { m_boxes.clear(); }

private:
    std::vector<Box> m_boxes;
    TqMessageHandler m_previous;
};
