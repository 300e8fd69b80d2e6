// The test tools' way of answering the Linux side: UTF-8 lines on standard output, most of them
// one JSON object each, written unbuffered so that the test reads every answer as it comes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Converts in two passes: the first call only measures, the second fills a string of exactly that
// size. The length is passed explicitly, so no terminator is counted in the result.
inline std::string Utf8(const std::wstring& text)
{
    // The conversion call treats a length of zero as an error, so empty text never reaches it.
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

inline std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline std::string Quote(const std::wstring& s)
{
    return Quote(Utf8(s));
}

// A JSON object built field by field.
class Json {
public:
    // The value goes in as it stands, so it must already be JSON text; only the key is quoted
    // here.
    Json& Raw(const char* key, const std::string& value)
    {
        m_text += (m_text.empty() ? "{" : ",") + Quote(std::string(key)) + ":" + value;
        return *this;
    }
    Json& Str(const char* key, const std::wstring& value) { return Raw(key, Quote(value)); }
    Json& Str(const char* key, const std::string& value) { return Raw(key, Quote(value)); }
    Json& Num(const char* key, long long value) { return Raw(key, std::to_string(value)); }
    Json& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
    // The closing brace goes on a copy, so fields can still be added afterwards.
    std::string Text() const { return m_text.empty() ? "{}" : m_text + "}"; }

private:
    std::string m_text;
};

inline void Reply(const std::string& line)
{
    std::string out = line + "\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}
