/*
 * Checks every image before building a pixbuf, so a bad one returns an error with GTK's default
 * icons untouched.
 */
#include "platform/shell/gtk_icons.hpp"

#include <gtk/gtk.h>

#include <cstddef>

namespace morvalen::shell {

Result<void, std::string> set_default_window_icons(std::span<const IconImage> icons) {
  for (const IconImage& icon : icons) {
    // A 32-pixel icon needs 32 * 32 * 4 = 4096 bytes. Size 0 with no pixels would match, hence the
    // separate size test.
    const std::size_t want = static_cast<std::size_t>(icon.size) * icon.size * 4;
    if (icon.size <= 0 || icon.rgba.size() != want)
      return err("window icon of " + std::to_string(icon.size) + " pixels has " +
                 std::to_string(icon.rgba.size()) + " bytes, expected " + std::to_string(want));
  }
  GList* list = nullptr;
  for (const IconImage& icon : icons) {
    // The pixels are the executable's own, so the image borrows them.
    GdkPixbuf* image =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.size,
                                 icon.size, icon.size * 4, nullptr, nullptr);
    list = g_list_append(list, image);
  }
  gtk_window_set_default_icon_list(list);
  // GTK holds its own references, so this drops only the ones made here.
  g_list_free_full(list, g_object_unref);
  return {};
}

}  // namespace morvalen::shell
