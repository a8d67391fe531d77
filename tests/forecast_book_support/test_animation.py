"""The animated forecast chart, drawn with the non-interactive backend; frames are written as PNG files."""

import datetime
import math

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.animation import AbstractMovieWriter, FuncAnimation
from matplotlib.colors import same_color

from velquor.velquor.back_end.forecast_book._animation import MotionPlayer, animate

NAN = math.nan
DAYS = [datetime.date(2022, 11, 14), datetime.date(2022, 11, 15), datetime.date(2022, 11, 16)]
# One row per issue day, one column per horizon step; the last day has a shorter horizon.
POINT = np.array([[10.0, 11.0, 12.5, 13.0, 12.0], [9.0, 10.5, 11.0, 12.0, 13.5], [8.0, 9.0, 10.0, NAN, NAN]])
UPPER = POINT + np.array([1.0, 1.5, 2.0, 2.5, 3.0])
LOWER = POINT - np.array([1.0, 1.5, 2.0, 2.5, 3.0])
ALL_NAN = np.full(POINT.shape, NAN)


def chart_arguments(**changes):
    """The eleven arguments of a chart, in order, with some of them replaced."""
    arguments = dict(
        inference_confidence_level="99.5",
        interval=200,
        repeat_delay=1000,
        repeat=True,
        blit=True,
        title="Forecasts of IBM",
        ylabel="VTS",
        issue_days=list(DAYS),
        point_forecasts_matrix=POINT,
        upper_confidence_bands_matrix=UPPER,
        lower_confidence_bands_matrix=LOWER,
    )
    arguments.update(changes)
    return list(arguments.values())


class PngFrames(AbstractMovieWriter):
    """Writes every frame of an animation to its own PNG file and notes the frame's text."""

    def __init__(self, folder):
        super().__init__(fps=5)
        self.folder = folder
        self.paths, self.texts = [], []

    def setup(self, fig, outfile, dpi=None):
        super().setup(fig, outfile, dpi)

    def grab_frame(self, **savefig_kwargs):
        path = self.folder / f"frame-{len(self.paths)}.png"
        self.fig.savefig(path, format="png", dpi=self.dpi)
        self.paths.append(path)
        self.texts.append(self.fig.axes[0].texts[0].get_text())

    def finish(self):
        pass


@pytest.fixture(autouse=True)
def no_open_figures():
    plt.close("all")
    yield
    plt.close("all")


@pytest.fixture
def shown(monkeypatch):
    """Counts the calls of pyplot.show."""
    calls = []
    monkeypatch.setattr(plt, "show", lambda *args, **kwargs: calls.append((args, kwargs)))
    return calls


def played(animation, folder):
    """Plays the whole animation into PNG files; returns the writer."""
    writer = PngFrames(folder)
    animation.save(str(folder / "chart.png"), writer=writer)
    return writer


def test_the_chart_plays_one_frame_per_issue_day(tmp_path, shown):
    animation = animate(*chart_arguments())
    assert isinstance(animation, FuncAnimation) and shown == [((), {})]
    writer = played(animation, tmp_path)
    assert writer.texts == ["Issue day @ 2022-11-14", "Issue day @ 2022-11-15", "Issue day @ 2022-11-16"]
    assert all(path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" for path in writer.paths)
    figure = plt.gcf()
    point, upper, lower = figure.axes[0].lines
    np.testing.assert_array_equal(point.get_xdata(), [1, 2, 3, 4, 5])
    np.testing.assert_array_equal(upper.get_ydata(), UPPER[2])  # the last frame's data
    np.testing.assert_array_equal(lower.get_ydata(), LOWER[2])


def test_the_layout(shown):
    animate(*chart_arguments())
    figure = plt.gcf()
    (axes,) = figure.axes
    lines = axes.lines
    assert len(lines) == 3
    for line, colour in zip(lines, ["C0", "C1", "C2"]):
        assert same_color(line.get_color(), colour)
    assert axes.get_title(loc="center") == "Forecasts of IBM" and axes.title.get_fontsize() == 16
    assert axes.get_xlabel() == "Time horizon (in trading days)" and axes.get_ylabel() == "VTS"
    assert axes.get_xlim() == (1, 5)
    assert axes.get_ylim() == pytest.approx((np.nanmin(LOWER) - 1.0, np.nanmax(UPPER) + 1.0))
    assert (tuple(figure.get_size_inches()), figure.get_dpi()) == ((6.4, 4.8), 100)
    (legend,) = figure.legends
    assert [text.get_text() for text in legend.get_texts()] == [
        "Point forecasts",
        "Upper 99.5% confidence bands",
        "Lower 99.5% confidence bands",
    ]
    figure.canvas.draw()


@pytest.mark.parametrize("title", ["NYSE:IBM", "NASDAQ:GOOGL"])
def test_the_legend_covers_neither_the_title_nor_the_issue_day(tmp_path, shown, title):
    played(animate(*chart_arguments(title=title)), tmp_path)
    figure = plt.gcf()
    (axes,), (legend,) = figure.axes, figure.legends
    renderer = figure.canvas.get_renderer()
    legend_box = legend.get_window_extent(renderer)
    assert axes.texts[0].get_text() == "Issue day @ 2022-11-16"
    for covered in (axes.title, axes.texts[0]):
        assert not legend_box.overlaps(covered.get_window_extent(renderer))
    assert figure.bbox.x0 <= legend_box.x0 and legend_box.x1 <= figure.bbox.x1 and figure.bbox.y0 <= legend_box.y0


@pytest.mark.parametrize(
    "upper, lower, limits",
    [
        (ALL_NAN, ALL_NAN, (np.nanmin(POINT) - 1.0, np.nanmax(POINT) + 1.0)),
        (ALL_NAN, LOWER, (np.nanmin(LOWER) - 1.0, np.nanmax(POINT) + 1.0)),
    ],
    ids=["no-bands", "no-upper-band"],
)
def test_a_band_without_any_number_leaves_the_chart_without_legend(tmp_path, shown, upper, lower, limits):
    with pytest.warns(RuntimeWarning, match="All-NaN"):
        animation = animate(*chart_arguments(upper_confidence_bands_matrix=upper, lower_confidence_bands_matrix=lower))
    figure = plt.gcf()
    assert figure.legends == [] and figure.axes[0].get_ylim() == pytest.approx(limits)
    played(animation, tmp_path)
    assert len(figure.axes[0].lines[1].get_xydata()) == 5 and np.isnan(figure.axes[0].lines[1].get_ydata()).all()


def test_a_single_issue_day_is_one_frame(tmp_path, shown):
    animation = animate(*chart_arguments(issue_days=DAYS[:1], point_forecasts_matrix=POINT[:1],
                                         upper_confidence_bands_matrix=UPPER[:1],
                                         lower_confidence_bands_matrix=LOWER[:1]))
    assert played(animation, tmp_path).texts == ["Issue day @ 2022-11-14"]


@pytest.mark.parametrize(
    "changes, named",
    [
        (dict(interval=True), "interval"),
        (dict(interval=200.0), "interval"),
        (dict(repeat_delay=None), "repeat_delay"),
        (dict(title=None), "title"),
        (dict(ylabel=b"VTS"), "ylabel"),
        (dict(issue_days=tuple(DAYS)), "issue_days"),
        (dict(inference_confidence_level=99.5), "inference_confidence_level"),
    ],
)
def test_arguments_are_checked_before_any_figure_is_made(changes, named):
    with pytest.raises(TypeError, match=f"Argument '{named}' has incorrect type"):
        MotionPlayer(*chart_arguments(**changes))
    assert plt.get_fignums() == []


def test_animate_takes_positional_arguments_only_and_refuses_before_closing_figures():
    earlier = plt.figure()
    with pytest.raises(TypeError, match="keyword"):
        animate(*chart_arguments()[:-1], lower_confidence_bands_matrix=LOWER)
    assert plt.get_fignums() == [earlier.number]


def test_animate_closes_every_open_figure_first(shown):
    earlier = plt.figure()
    animate(*chart_arguments())
    assert plt.gcf() is not earlier and len(plt.get_fignums()) == 1
    plt.gcf().canvas.draw()


def test_a_frame_number_must_be_an_integer(shown):
    with MotionPlayer(*chart_arguments()) as player:
        animation = player()
        assert player.update(1)[3].get_text() == "Issue day @ 2022-11-15"
        with pytest.raises(TypeError, match="'idx'"):
            player.update(True)
        player.figure.canvas.draw()  # starts the animation, which warns if it goes unrendered
        assert isinstance(animation, FuncAnimation)


def test_an_error_in_use_passes_through_the_player():
    class Boom(Exception):
        pass

    with pytest.raises(Boom):
        with MotionPlayer(*chart_arguments()) as player:
            assert player.time_horizon_vector.dtype == np.int16
            raise Boom
    assert plt.get_fignums() == [player.figure.number]  # the figure stays until the next chart
