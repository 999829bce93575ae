// node server.mjs PEER_DIR PORT_FILE : an in-memory server speaking the MongoDB wire protocol on
// 127.0.0.1, on a port the kernel picks; the port is written to PORT_FILE once it listens.
// No authentication and no TLS. SIGTERM stops it.
import { writeFileSync, renameSync } from 'node:fs';
import { createServer } from 'node:net';
import { pathToFileURL } from 'node:url';

const [peerDir, portFile] = process.argv.slice(2);
const { CongoServer } = await import(pathToFileURL(`${peerDir}/vendor/package/dist_ts/congodb/index.js`).href);

// The server takes a fixed port: ask the kernel for a free one first, then listen on it.
const freePort = await new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
    });
});
const server = new CongoServer({ port: freePort, host: '127.0.0.1', storage: 'memory' });
await server.start();
writeFileSync(`${portFile}.tmp`, `${freePort}\n`);
renameSync(`${portFile}.tmp`, portFile);
const stop = async () => { await server.stop(); process.exit(0); };
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
