"""A TCP proxy that cuts its connections on request, for fault runs of the real zu binary.

FaultProxy(upstream_port) listens on 127.0.0.1 (a port of its own) and forwards every
connection to the upstream port, byte for byte, on an asyncio loop in a thread of its own.
cut(clean) ends every connection open at that moment: clean closes both sides (FIN), as a
server going away would; unclean resets the client's side (RST), as a dropped network
does. What the proxy already read is still handed on before the upstream side closes, so a
cut loses only what was still in flight in the sockets: the same as a real failure.
"""

import asyncio
import socket
import struct
import threading


class FaultProxy:
    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.loop = asyncio.new_event_loop()
        self.pairs = set()  # (client transport writer, upstream writer)
        self.cuts = 0
        self.connections = 0
        ready = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self.thread.start()
        ready.wait(10)

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(asyncio.start_server(self._serve, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        ready.set()
        self.loop.run_forever()

    async def _serve(self, creader, cwriter):
        try:
            ureader, uwriter = await asyncio.open_connection("127.0.0.1", self.upstream_port)
        except OSError:
            cwriter.transport.abort()
            return
        self.connections += 1
        pair = (cwriter, uwriter)
        self.pairs.add(pair)

        async def pipe(reader, writer):
            try:
                while True:
                    data = await reader.read(65536)
                    if not data:
                        break
                    writer.write(data)
                    await writer.drain()
            except (ConnectionError, OSError):
                pass
            finally:
                if not writer.is_closing():
                    writer.close()

        await asyncio.gather(pipe(creader, uwriter), pipe(ureader, cwriter))
        self.pairs.discard(pair)

    async def _cut(self, clean):
        for cwriter, uwriter in list(self.pairs):
            if clean:
                cwriter.close()
            else:
                sock = cwriter.get_extra_info("socket")
                if sock is not None:
                    # Linger 0: close sends RST at once.
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                cwriter.transport.abort()
            uwriter.close()
        self.pairs.clear()
        self.cuts += 1

    def cut(self, clean):
        asyncio.run_coroutine_threadsafe(self._cut(clean), self.loop).result(10)

    def close(self):
        async def stop():
            self.server.close()
            for cwriter, uwriter in list(self.pairs):
                cwriter.transport.abort()
                uwriter.transport.abort()
        asyncio.run_coroutine_threadsafe(stop(), self.loop).result(10)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)
