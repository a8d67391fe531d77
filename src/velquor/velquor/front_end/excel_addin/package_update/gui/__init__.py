"""The update prompt: the released-versions lookup, the message-box root and the prompt itself.

Nothing is re-exported: the add-in's update code imports `main_frame_shell` and `ask_upgrade`,
and the prompt imports `_release_catalog` as a module.
"""
