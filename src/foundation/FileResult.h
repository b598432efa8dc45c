#pragma once

#include <QString>

#include <cstring>

// The result of a file-system operation that can fail with a POSIX error: a value, or the
// errno value of the failure (error() != 0, value left empty).
template<typename T>
class FileResult
{
public:
    FileResult() = default;
    FileResult(T value)
        : m_value(std::move(value))
    {
    }
    static FileResult failure(int errnoValue)
    {
        FileResult result;
        result.m_error = errnoValue != 0 ? errnoValue : -1;
        return result;
    }

    bool ok() const { return m_error == 0; }
    explicit operator bool() const { return ok(); }
    // The errno value; 0 on success.
    int error() const { return m_error; }
    QString errorString() const { return ok() ? QString() : QString::fromLocal8Bit(std::strerror(m_error)); }

    const T &value() const { return m_value; }
    T &value() { return m_value; }
    T take() { return std::move(m_value); }

private:
    T m_value{};
    int m_error = 0;
};
