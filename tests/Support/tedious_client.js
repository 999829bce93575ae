// Logs in with the npm tedious driver and runs SQL batches, printing what the driver decoded, so that
// tests can hold a TDS server (the scripted peer) against an independent client.
//   node tedious_client.js TEDIOUS_DIR OPTIONS_JSON
// OPTIONS_JSON: {"port", "user", "password", "database", "encrypt": false | true | "strict",
//                "ca": PEM file (verify the server against it), "serverName", "sql": [batches...]}
// A batch given as {"sql": TEXT, "params": [{"name", "type": a tedious TYPES name, "value"}]} runs as a
// parameterised request (tedious sends it as an sp_executesql RPC); {"sql": TEXT, "cancelAfterRows": N}
// runs as a batch that the driver cancels (an ATTENTION) once N rows have arrived.
// Output: "connected" after login, then per batch one line per row with tab-separated values (NULL,
// ISO 8601 dates in UTC, hex for binary), "rows N" at its end, "cancelled" or "error NUMBER MESSAGE". A failed
// login prints "login failed: CODE MESSAGE" and exits with status 2.
'use strict';
const fs = require('fs');
const path = require('path');

const [tediousDir, optionsText] = process.argv.slice(2);
const { Connection, Request, TYPES } = require(path.join(tediousDir, 'node_modules', 'tedious'));
const options = JSON.parse(optionsText);

function show(value) {
  if (value === null || value === undefined) return 'NULL';
  if (value instanceof Date) return value.toISOString();
  if (Buffer.isBuffer(value)) return value.toString('hex');
  if (typeof value === 'boolean') return value ? '1' : '0';
  return String(value);
}

const connectionOptions = {
  port: options.port,
  database: options.database,
  encrypt: options.encrypt,
  tdsVersion: '7_4',
  appName: 'velm-tedious-check',
  trustServerCertificate: false,
  connectTimeout: 10000,
  requestTimeout: 10000,
};
if (options.ca) {
  connectionOptions.cryptoCredentialsDetails = { ca: fs.readFileSync(options.ca) };
}
if (options.serverName) {
  connectionOptions.serverName = options.serverName;
}

const connection = new Connection({
  server: '127.0.0.1',
  authentication: { type: 'default', options: { userName: options.user, password: options.password } },
  options: connectionOptions,
});

function runBatches(batches) {
  if (batches.length === 0) {
    connection.close();
    return;
  }
  const batch = batches[0];
  const parameterised = typeof batch === 'object' && batch.params !== undefined;
  const cancelAfterRows = typeof batch === 'object' ? batch.cancelAfterRows : undefined;
  let rowsSeen = 0;
  const request = new Request(typeof batch === 'object' ? batch.sql : batch, (error, rowCount) => {
    if (error && error.code === 'ECANCEL') {
      console.log('cancelled');
    } else if (error) {
      console.log(`error ${error.number} ${error.message}`);
    } else {
      console.log(`rows ${rowCount}`);
    }
    runBatches(batches.slice(1));
  });
  request.on('row', (columns) => {
    if (cancelAfterRows !== undefined && rowsSeen >= cancelAfterRows) return;
    console.log(columns.map((c) => show(c.value)).join('\t'));
    if (++rowsSeen === cancelAfterRows) connection.cancel();
  });
  if (parameterised) {
    for (const p of batch.params || []) request.addParameter(p.name, TYPES[p.type], p.value);
    connection.execSql(request);
  } else {
    connection.execSqlBatch(request);
  }
}

connection.on('connect', (error) => {
  if (error) {
    console.log(`login failed: ${error.code} ${error.message}`);
    process.exitCode = 2;
    return;
  }
  console.log('connected');
  runBatches(options.sql || []);
});
connection.on('error', (error) => {
  console.log(`connection error: ${error.message}`);
  process.exitCode = 3;
});
connection.connect();
