# SPDX-License-Identifier: MIT
"""The failures of the karvel package. Each carries the status that ended
the operation: the target's own, or -1 where nothing answered."""


class Error(Exception):
    """Base of every karvel failure. `status` is the status value (-1 when no
    target answered), `operation` the operation that failed."""

    def __init__(self, message, status=-1, operation=""):
        super().__init__(message)
        self.status = status
        self.operation = operation


class ConfigError(Error):
    """The configuration file is missing, or lacks a key the call needs."""


class UnreachableError(Error):
    """The debugger (or IceStorm) could not be reached, or the connection was
    lost."""


class NoSuchCpu(Error):
    """No published CPU has the label asked for."""


class AmbiguousCpu(Error):
    """In an IceGrid lab, more than one debugger publishes the label: name
    one as DEBUGGER/LABEL, or with debugger=."""


class WithdrawnError(Error):
    """The debugger withdrew the CPU after it was found."""


class TargetError(Error):
    """The target refused the operation; `status` is its non-zero result."""


class TransferTooLarge(Error):
    """A reply or request exceeded a side's Ice.MessageSizeMax."""
