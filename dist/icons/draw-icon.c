// Draws the game's icon at one size as a PNG: an hourglass on the pale road under a lavender sky, in the
// game's colours. Made once and committed; to draw it again:
//   cc draw-icon.c $(pkg-config --cflags --libs cairo) -lm -o /tmp/draw-icon
//   for s in 64 128 256; do /tmp/draw-icon $s hourglass-road-$s.png; done
#include <cairo.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static void roundedSquare(cairo_t* cr, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// One glass bulb: from the wide rim at y0 narrowing to the neck at y1.
static void bulb(cairo_t* cr, double cx, double y0, double y1, double half, double neck) {
    const double mid = (y0 + y1) / 2;
    cairo_move_to(cr, cx - half, y0);
    cairo_curve_to(cr, cx - half, mid, cx - neck, mid, cx - neck, y1);
    cairo_line_to(cr, cx + neck, y1);
    cairo_curve_to(cr, cx + neck, mid, cx + half, mid, cx + half, y0);
    cairo_close_path(cr);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: draw-icon SIZE OUT.png\n");
        return 2;
    }
    const int px = atoi(argv[1]);
    if (px < 16 || px > 1024) {
        fprintf(stderr, "draw-icon: SIZE must be 16 to 1024\n");
        return 2;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
    cairo_t* cr = cairo_create(surface);
    // Everything below is drawn on a 256 unit square.
    cairo_scale(cr, px / 256.0, px / 256.0);

    // Sky to grass.
    roundedSquare(cr, 256, 44);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 256);
    cairo_pattern_add_color_stop_rgb(sky, 0.0, 0.78, 0.70, 0.95);
    cairo_pattern_add_color_stop_rgb(sky, 0.45, 0.98, 0.80, 0.93);
    cairo_pattern_add_color_stop_rgb(sky, 0.46, 0.55, 0.88, 0.80);
    cairo_pattern_add_color_stop_rgb(sky, 1.0, 0.45, 0.80, 0.74);
    cairo_set_source(cr, sky);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(sky);
    cairo_clip(cr);

    // The road, curving away to the horizon, with its white curbs.
    cairo_move_to(cr, 20, 256);
    cairo_curve_to(cr, 60, 190, 150, 160, 122, 116);
    cairo_line_to(cr, 134, 116);
    cairo_curve_to(cr, 180, 160, 210, 200, 236, 256);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1.0, 0.95, 0.97);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.42, 0.36, 0.52);
    cairo_set_line_width(cr, 5);
    cairo_stroke(cr);

    // The hourglass: two glass bulbs between wooden caps, sand running down.
    const double cx = 128, top = 52, bottom = 212, neck = 7, half = 40;
    const double waist = (top + bottom) / 2;
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    bulb(cr, cx, top + 10, waist, half, neck);
    bulb(cr, cx, bottom - 10, waist, half, neck);
    cairo_set_source_rgba(cr, 0.92, 0.96, 1.0, 0.85);
    cairo_fill(cr);
    // Sand: a low heap in the top bulb, a tall one below and the thread between.
    bulb(cr, cx, waist - 22, waist, 18, neck - 2);
    bulb(cr, cx, bottom - 10, bottom - 44, half - 2, 26);
    cairo_set_source_rgb(cr, 0.98, 0.73, 0.25);
    cairo_fill(cr);
    cairo_rectangle(cr, cx - 2.5, waist, 5, bottom - 44 - waist);
    cairo_fill(cr);
    bulb(cr, cx, top + 10, waist, half, neck);
    bulb(cr, cx, bottom - 10, waist, half, neck);
    cairo_set_source_rgb(cr, 0.42, 0.36, 0.52);
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);
    for (int i = 0; i < 2; ++i) {
        const double y = i == 0 ? top : bottom - 14;
        cairo_rectangle(cr, cx - half - 12, y, 2 * (half + 12), 14);
        cairo_set_source_rgb(cr, 0.62, 0.36, 0.18);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.36, 0.20, 0.10);
        cairo_set_line_width(cr, 4);
        cairo_stroke(cr);
    }

    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "draw-icon: %s: %s\n", argv[2], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
