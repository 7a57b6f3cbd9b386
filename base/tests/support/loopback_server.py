"""What the Python stand-ins of remote services share: a threading HTTP server on a loopback
port of its own, over HTTPS when given a certificate and its key, that prints its port on the
first line of standard output and then serves until it is ended.
"""

import http.server
import ssl


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that stops reading (a cancelled or refused download, a timeout) is no
        # failure of the stand-in.
        pass


def serve(handler, cert=None, key=None, server_class=QuietServer):
    if cert is not None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

        class TlsServer(server_class):
            # The handshake runs on the connection's own thread: done in accept, one slow client
            # (on a busy machine) would hold up every connection behind it.
            def finish_request(self, request, client_address):
                super().finish_request(context.wrap_socket(request, server_side=True), client_address)

        server_class = TlsServer
    server = server_class(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
