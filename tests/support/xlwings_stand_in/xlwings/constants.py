"""Excel's constants, as the bridge names them: the few the package reads."""


class HAlign:
    xlHAlignCenter = -4108
    xlHAlignLeft = -4131
    xlHAlignRight = -4152
    xlHAlignGeneral = 1
