// The records of the element feature: one layer of the editor's element
// stack, and a generated element picture with its PNG data URL.
#pragma once

#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

// One layer of the element stack. A plain value: copies are independent
// (pictures and texts are implicitly shared and detach on write), and a copy
// keeps the id of its original. Create one with designated initializers in
// member order, giving at least name, image and dataURL:
//   ElementLayer{.name = n, .image = img, .dataURL = url, .scale = 0.4}
// or with ElementLayer::make(name, image, dataURL); every member left out
// takes its default, the id a fresh random UUID (the compiler warns when one
// of the three required members is left out).
struct ElementLayer {
  QUuid id = QUuid::createUuid();
  QString name;
  bool visible = true;
  QImage image;      // the picture as shown, after element effects
  QString dataURL;   // "data:image/png;base64," URL of image
  QString blend = QStringLiteral("source-over");
  double opacity = 1;
  double scale = 0.6;
  double x = 0;
  double y = 0;
  double rot = 0;    // degrees
  QString filter = QStringLiteral("none");
  double amount = 0;
  std::optional<QImage> sourceImage = std::nullopt;     // the picture before any effect
  std::optional<QString> sourceDataURL = std::nullopt;  // its data URL, set with it
  bool flipH = false;
  bool flipV = false;
  QString colorizeHex = QStringLiteral("#FF3B7A");
  double colorize = 0;
  double smooth = 0;
  bool shadowOn = false;
  double shadowDx = 0;       // percent of the picture width, to the right
  double shadowDy = 0;       // percent of the picture height, downwards
  double shadowBlur = 0;     // pixels
  double shadowOpacity = 0;
  QString shadowHex = QStringLiteral("#000000");
  // The picture was made from the photo (a component of it, a fragment, a
  // styled photo) and its scale and place are set so that it covers the
  // photo in the render canvas; the plain composite maps them onto the
  // working photo the same way.
  bool photoFrame = false;

  // A layer from its three required members, every other at its default.
  static ElementLayer make(QString name, QImage image, QString dataURL);
};

// A generated element picture.
struct ElementImage {
  QImage image;
  QString dataURL;  // "data:image/png;base64," + Base64 of the PNG of image
  int width = 0;
  int height = 0;
};
