"""The front door, the HTTPS host and the control interface in one process (started by `up`).

The proxy runs on the main thread's event loop; the two HTTP servers run on
threads of their own. SIGTERM or SIGINT stops all three and the process exits.
"""

from __future__ import annotations

import asyncio
import logging
import signal
import threading

from . import layout
from .accounts import RunSecrets
from .controlapi import make_control_server
from .frontdoor import FrontDoor, FrontDoorState, server_tls_context
from .seal import StatementOpener
from .tls import TlsFiles
from .webhost import WebHostState, make_web_host


async def serve() -> None:
    run_secrets = RunSecrets.load(layout.SECRETS_FILE)
    tls_files = TlsFiles.under(layout.TLS_DIR)
    front_door_state = FrontDoorState()
    web_host_state = WebHostState(tls_files.ca, tls_files.wrong_ca)
    front_door = FrontDoor(
        front_door_state, StatementOpener(run_secrets.cipher_key.encode("ascii")),
        server_tls_context(str(tls_files.proxy_cert), str(tls_files.proxy_key)),
        backend=(layout.PRIVATE_ADDRESS, layout.DATABASE_PORT), public_address=layout.PUBLIC_ADDRESS,
        port=layout.DATABASE_PORT)
    http_servers = [
        make_web_host((layout.WEB_ADDRESS, layout.WEB_PORT), web_host_state,
                      server_tls_context(str(tls_files.web_cert), str(tls_files.web_key))),
        make_control_server((layout.WEB_ADDRESS, layout.CONTROL_PORT), front_door, web_host_state),
    ]
    await front_door.start()
    threads = [threading.Thread(target=server.serve_forever, name=type(server).__name__) for server in http_servers]
    for thread in threads:
        thread.start()
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signal_number, stop.set)
    logging.getLogger("localservice").info("serving")
    try:
        await stop.wait()
    finally:
        await front_door.stop()
        for server, thread in zip(http_servers, threads):
            server.shutdown()
            server.server_close()
            thread.join()


def main() -> None:
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(name)s %(levelname)s %(message)s")
    asyncio.run(serve())


if __name__ == "__main__":
    main()
