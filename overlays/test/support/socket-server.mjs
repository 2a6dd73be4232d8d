// A scripted WebSocket endpoint over TLS on loopback, standing in for the
// hosted overlay server's follow stream when a preview page connects to it.
import { createHash } from "node:crypto";
import { createServer } from "node:https";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

function frame(opcode, payload) {
  const length = payload.length;
  let header;
  if (length < 126) header = Buffer.from([0x80 | opcode, length]);
  else if (length < 65536) {
    header = Buffer.alloc(4);
    header.writeUInt16BE(length, 2);
    header[1] = 126;
  } else {
    header = Buffer.alloc(10);
    header.writeBigUInt64BE(BigInt(length), 2);
    header[1] = 127;
  }
  header[0] = 0x80 | opcode;
  return Buffer.concat([header, payload]);
}

export async function startSocketServer({ key, cert }) {
  const connections = [];
  const waiters = [];
  const server = createServer({ key, cert }, (request, response) => response.writeHead(404).end());
  server.on("upgrade", (request, socket) => {
    const accept = createHash("sha1").update(`${request.headers["sec-websocket-key"]}${GUID}`).digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let closed = false;
    const connection = {
      url: new URL(request.url, "https://localhost"),
      get closed() {
        return closed;
      },
      send(value) {
        if (!closed) socket.write(frame(0x1, Buffer.from(typeof value === "string" ? value : JSON.stringify(value))));
      },
      close(code = 1000) {
        if (closed) return;
        closed = true;
        const payload = Buffer.alloc(2);
        payload.writeUInt16BE(code);
        socket.end(frame(0x8, payload));
      },
    };
    socket.on("data", (data) => {
      // The pages never send anything but a close.
      if ((data[0] & 0x0f) === 0x8) {
        if (!closed) socket.end(frame(0x8, Buffer.alloc(0)));
        closed = true;
      }
    });
    socket.on("close", () => {
      closed = true;
    });
    socket.on("error", () => {});
    connections.push(connection);
    for (const waiter of waiters.splice(0)) waiter();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    connections,
    async nextConnection(count, timeout = 15000) {
      const deadline = Date.now() + timeout;
      while (connections.length < count) {
        if (Date.now() > deadline) throw new Error(`no socket connection #${count}`);
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 200);
        });
      }
      return connections[count - 1];
    },
    close: () => {
      for (const connection of connections) connection.close(1001);
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
