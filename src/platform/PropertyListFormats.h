#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// The two file forms of a property list, behind PropertyList. Both readers produce stored values
// only (see PropertyList.h) and refuse, with a reason in `problem`, anything that has none.
namespace PropertyListFormats {

// A binary property list ("bplist00"): every reference is checked before it is followed, objects
// shared by several containers are read once, and nesting past maximumDepth, reference cycles
// and files that would spell out more values than `valueCap` are refused before any value is
// built.
bool isBinary(const QByteArray &bytes);
std::optional<QVariant> readBinary(const QByteArray &bytes, QString *problem, quint64 valueCap);

// An XML property list, with or without the <plist> element around the top value.
std::optional<QVariant> readXml(const QByteArray &bytes, QString *problem);

// The binary form of a stored value; equal strings (values and keys) and equal scalars are
// stored once, and so is a list or dictionary held in several places as one shared copy. Absent
// when the value, or anything inside it, is no stored value.
std::optional<QByteArray> writeBinary(const QVariant &value);

// Whole seconds from the reference date for a stored date, rounded down.
qint64 dateSeconds(const QDateTime &date);

} // namespace PropertyListFormats
