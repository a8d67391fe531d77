import matplotlib

# The chart is drawn off screen; frames are written to files and looked at there.
matplotlib.use("Agg")
