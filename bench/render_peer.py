"""The plot a researcher would make of the same CTG page with matplotlib.

Reads the series brivane's render benchmark wrote (pixel coordinates, NaN at
signal loss), draws them as antialiased lines with the Agg backend into a
figure of the page's pixel size, and prints the CPU and wall times of each of
repeated runs in this warm process, one line per run: the figure's set-up
(figure, canvas, axes and limits) and, apart from it, the drawing (the three
lines plotted and rendered). Writes no file.

With --png each run also encodes the figure as PNG into memory and prints
its CPU and wall times (png_cpu_ms, png_wall_ms).

Usage: render_peer.py SERIES_FILE WIDTH HEIGHT REPEATS [--png]
"""

import io
import sys
import time

import numpy as np
import matplotlib

matplotlib.use("Agg")
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

# One pixel wide at 100 dpi, in points; alpha 127 of 255 like the page.
LINE_WIDTH = 72.0 / 100.0
ALPHA = 127.0 / 255.0


def set_up(width, height):
    figure = Figure(figsize=(width / 100.0, height / 100.0), dpi=100)
    canvas = FigureCanvasAgg(figure)
    axes = figure.add_axes([0, 0, 1, 1])
    axes.set_axis_off()
    axes.set_xlim(0, width)
    axes.set_ylim(height, 0)
    return canvas, axes


def draw(canvas, axes, x, series):
    for y in series:
        axes.plot(x, y, color="black", linewidth=LINE_WIDTH, alpha=ALPHA, antialiased=True)
    canvas.draw()


def draw_once(x, series, width, height):
    canvas, axes = set_up(width, height)
    draw(canvas, axes, x, series)
    return canvas


def timed(work):
    cpu_start, wall_start = time.process_time(), time.perf_counter()
    result = work()
    return result, (time.process_time() - cpu_start) * 1000.0, (time.perf_counter() - wall_start) * 1000.0


def main():
    path, width, height, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    png = "--png" in sys.argv[5:]
    data = np.fromfile(path, dtype="<f4")
    count = data.size // 4
    x = data[:count]
    series = [data[count * (k + 1):count * (k + 2)] for k in range(3)]
    canvas = draw_once(x, series, width, height)
    rendered = canvas.get_width_height()
    if rendered != (width, height):
        print("error: figure is %dx%d, not %dx%d" % (rendered + (width, height)))
        return 1
    draw_once(x, series, width, height)
    for _ in range(repeats):
        (canvas, axes), setup_cpu, setup_wall = timed(lambda: set_up(width, height))
        _, cpu, wall = timed(lambda: draw(canvas, axes, x, series))
        line = "setup_cpu_ms=%.3f setup_wall_ms=%.3f cpu_ms=%.3f wall_ms=%.3f" % (setup_cpu, setup_wall, cpu, wall)
        if png:
            _, png_cpu, png_wall = timed(lambda: canvas.print_png(io.BytesIO()))
            line += " png_cpu_ms=%.3f png_wall_ms=%.3f" % (png_cpu, png_wall)
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
