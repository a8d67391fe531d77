"""The extended CA bundle; its certificate files lie beside the assembler."""

from .pem_assembler import PemAssembler
from .pem_assembler import PemAssembler as ExtendedCABundlePemAssembler

__all__ = ["PemAssembler", "ExtendedCABundlePemAssembler"]
