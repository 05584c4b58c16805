// Draws a tray icon the way a panel built on the toolkit does: looked up by name in the icon's
// theme path (or, without one, in the desktop's themes; an absolute name is read as a file),
// 22 pixels high, once recoloured to the panel's text colour as a symbolic icon and once as
// drawn, each on a light and a dark panel. For each it prints one line
//   {light|dark}-{symbolic|drawn} contrast {ratio} coverage {share of nearly opaque pixels}
// and writes the picture to {out}-{light|dark}-{symbolic|drawn}.png to be looked at.
//
//   panel_icon THEME_PATH ICON_NAME OUT
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kSize = 22;

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(double r, double g, double b) {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

// The contrast between the cores of the icon's strokes (its nearly opaque pixels), drawn on
// `background`, and the background; the share of the icon they cover.
void measure(const char* label, GdkPixbuf* icon, const GdkRGBA& background, const std::string& out) {
  const int width = gdk_pixbuf_get_width(icon), height = gdk_pixbuf_get_height(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  const guchar* pixels = gdk_pixbuf_get_pixels(icon);
  double sum = 0;
  int opaque = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      const double a = p[3] / 255.0;
      if (a < 0.9) continue;
      ++opaque;
      auto over = [&](int c, double under) { return c / 255.0 * a + under * (1 - a); };
      sum += luminance(over(p[0], background.red), over(p[1], background.green), over(p[2], background.blue));
    }
  }
  const double panel = luminance(background.red, background.green, background.blue);
  const double glyph = opaque > 0 ? sum / opaque : panel;
  const double ratio = (std::max(glyph, panel) + 0.05) / (std::min(glyph, panel) + 0.05);
  std::printf("%s contrast %.2f coverage %.3f\n", label, ratio, static_cast<double>(opaque) / (width * height));

  GdkPixbuf* shown = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width * 4, height * 4);
  const guint32 fill = (static_cast<guint32>(background.red * 255) << 24) |
                       (static_cast<guint32>(background.green * 255) << 16) |
                       (static_cast<guint32>(background.blue * 255) << 8) | 0xff;
  gdk_pixbuf_fill(shown, fill);
  gdk_pixbuf_composite(icon, shown, 0, 0, width * 4, height * 4, 0, 0, 4, 4, GDK_INTERP_NEAREST, 255);
  gdk_pixbuf_save(shown, (out + "-" + label + ".png").c_str(), "png", nullptr, nullptr);
  g_object_unref(shown);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  gtk_init(nullptr, nullptr);
  const std::string theme_path = argv[1], name = argv[2], out = argv[3];
  GtkIconInfo* info = nullptr;
  if (g_path_is_absolute(name.c_str())) {
    GFile* file = g_file_new_for_path(name.c_str());
    GIcon* icon = g_file_icon_new(file);
    info = gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, kSize, GTK_ICON_LOOKUP_FORCE_SIZE);
    g_object_unref(icon);
    g_object_unref(file);
  } else {
    GtkIconTheme* theme = theme_path.empty() ? gtk_icon_theme_get_default() : gtk_icon_theme_new();
    if (!theme_path.empty()) gtk_icon_theme_append_search_path(theme, theme_path.c_str());
    info = gtk_icon_theme_lookup_icon(theme, name.c_str(), kSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  }
  if (info == nullptr) {
    std::printf("not found\n");
    return 1;
  }
  struct Panel {
    const char* name;
    GdkRGBA background, text;
  };
  const Panel panels[] = {{"light", {0.94, 0.94, 0.94, 1}, {0.1, 0.1, 0.1, 1}},
                          {"dark", {0.16, 0.16, 0.16, 1}, {0.95, 0.95, 0.95, 1}}};
  for (const Panel& panel : panels) {
    GdkPixbuf* symbolic = gtk_icon_info_load_symbolic(info, &panel.text, nullptr, nullptr, nullptr, nullptr, nullptr);
    GdkPixbuf* drawn = gtk_icon_info_load_icon(info, nullptr);
    if (symbolic == nullptr || drawn == nullptr) {
      std::printf("cannot load\n");
      return 1;
    }
    measure((std::string(panel.name) + "-symbolic").c_str(), symbolic, panel.background, out);
    measure((std::string(panel.name) + "-drawn").c_str(), drawn, panel.background, out);
    g_object_unref(symbolic);
    g_object_unref(drawn);
  }
  return 0;
}
