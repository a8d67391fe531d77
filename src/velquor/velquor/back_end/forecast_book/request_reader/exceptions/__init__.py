"""The errors of a data request's arguments."""

from velquor.velquor.back_end.forecast_book.request_reader.exceptions.bad_market_fault import BadMarketFault
from velquor.velquor.back_end.forecast_book.request_reader.exceptions.bad_symbols_fault import BadSymbolsFault
from velquor.velquor.back_end.forecast_book.request_reader.exceptions.bad_measure_fault import BadMeasureFault
from velquor.velquor.back_end.forecast_book.request_reader.exceptions.absent_symbols_fault import AbsentSymbolsFault
from velquor.velquor.back_end.forecast_book.request_reader.exceptions.blank_text_fault import BlankTextFault
from velquor.velquor.back_end.forecast_book.request_reader.exceptions.issue_days_fault import IssueDaysFault
from velquor.velquor.back_end.forecast_book.request_reader.exceptions.horizon_day_fault import HorizonDayFault

__all__ = ["BadMarketFault", "BadSymbolsFault", "BadMeasureFault", "AbsentSymbolsFault", "BlankTextFault", "IssueDaysFault", "HorizonDayFault"]
