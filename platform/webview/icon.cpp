#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "pivora/platform/webview_shell.h"

namespace pivora::platform {

std::expected<RgbaImage, std::string> decode_icon(std::span<const std::uint8_t> file, int size) {
  if (size < 1) return std::unexpected("icon size " + std::to_string(size) + " is not positive");
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", &error);
  if (!loader) {
    std::string text = error ? error->message : "no icon loader";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  bool written = gdk_pixbuf_loader_write(loader, file.data(), file.size(), &error);
  if (written) written = gdk_pixbuf_loader_close(loader, &error);
  if (!written) {
    std::string text = error ? error->message : "the icon cannot be read";
    if (error) g_error_free(error);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected(text);
  }
  GdkPixbuf* best = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!best) {
    g_object_unref(loader);
    return std::unexpected(std::string("the icon holds no image"));
  }
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(best, FALSE, 0, 0, 0);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(with_alpha, size, size, GDK_INTERP_HYPER);
  g_object_unref(with_alpha);
  g_object_unref(loader);
  if (!scaled) return std::unexpected(std::string("the icon cannot be scaled"));
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(scaled);
  image.height = gdk_pixbuf_get_height(scaled);
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4,
                pixels + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(scaled);
  return image;
}

}  // namespace pivora::platform
