// Helpers shared by the application's tests.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>

namespace TestSupport {

// The real photographs beside the project (../shared/photos/<name>).
QString photoPath(const QString& name);
// A file of the test data folder (app/tests/data/<name>).
QString dataPath(const QString& name);
// Bytes of a file; empty when it cannot be read.
QByteArray readAll(const QString& path);
// Writes bytes to a file, creating folders; false on failure.
bool writeAll(const QString& path, const QByteArray& bytes);
// A small linear DNG written entry by entry: three 16-bit samples a pixel
// from pixel(x, y, samples), camera space = linear sRGB, neutral white
// balance.
QByteArray linearDng(int w, int h, const std::function<void(int, int, uint16_t*)>& pixel);
// An opaque RGBA8888_Premultiplied test picture with a smooth gradient.
QImage gradientImage(int width, int height);

}  // namespace TestSupport
