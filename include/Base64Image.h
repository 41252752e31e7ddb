#pragma once
// Icons that device descriptions carry as the Base64 text of a bitmap file.
#include <QImage>

#include <string>

// The image of a Base64 text of an image file (BMP, PNG...); a null image when the text is
// empty, is no Base64 or holds no image.
QImage Base64ToImage(const std::string& text);

// A copy in ARGB32 in which every pixel of the top-left pixel's colour is transparent: the
// bitmap's mask colour.
QImage TransparentByCorner(const QImage& image);
