"""Stand-in for the platform's animated-image widget `Gif`: a Tk label that cycles a GIF's frames.

The loading window relies on three calls: `Gif(root_window, gif_file_path=...)`, `pack()` and
`animate()`, which keeps the window on screen and animating until the process ends.
"""

import tkinter
from typing import List

# Tk does not report a GIF's own frame delays; this one suits the package's loading picture.
FRAME_DELAY_MS = 70


class Gif(tkinter.Label):
    """A label showing the frames of a GIF file one after another, for ever."""

    def __init__(self, master: tkinter.Misc, *, gif_file_path: str, **options) -> None:
        self._frames = _read_frames(master, gif_file_path)
        super().__init__(master, image=self._frames[0], **options)
        self._next_frame = 0

    def animate(self) -> None:
        """Starts cycling the frames and runs the window's event loop until the window goes."""
        self._show_next_frame()
        self.mainloop()

    def _show_next_frame(self) -> None:
        self.configure(image=self._frames[self._next_frame])
        self._next_frame = (self._next_frame + 1) % len(self._frames)
        self.after(FRAME_DELAY_MS, self._show_next_frame)


def _read_frames(master: tkinter.Misc, path: str) -> List[tkinter.PhotoImage]:
    """Every frame of the GIF at `path`; Tk signals the end of the frames with an error."""
    frames: List[tkinter.PhotoImage] = []
    while True:
        try:
            frames.append(tkinter.PhotoImage(master=master, file=path, format=f"gif -index {len(frames)}"))
        except tkinter.TclError:
            if frames:
                return frames
            raise
