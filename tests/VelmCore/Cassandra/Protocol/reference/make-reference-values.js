// Writes reference-values.txt: one CQL value per line, "name<TAB>hex of its bytes", made by an
// independent encoder (the npm package cassandra-driver, version 4.8.0, lib/encoder).
// Run once when the list changes:
//   npm install --prefix /tmp/cql-ref cassandra-driver@4.8.0
//   NODE_PATH=/tmp/cql-ref/node_modules node make-reference-values.js > reference-values.txt
'use strict';
const Encoder = require('cassandra-driver/lib/encoder');
const { types } = require('cassandra-driver');
const t = types.dataTypes;
const encoder = new Encoder(4, {});

const cases = [
  ['text', 'héllo \'quoted\'', { code: t.text }],
  ['ascii', 'plain', { code: t.ascii }],
  ['int', 42, { code: t.int }],
  ['int-negative', -2147483648, { code: t.int }],
  ['bigint', types.Long.fromString('-9007199254740993'), { code: t.bigint }],
  ['smallint', -300, { code: t.smallint }],
  ['tinyint', -7, { code: t.tinyint }],
  ['boolean-true', true, { code: t.boolean }],
  ['boolean-false', false, { code: t.boolean }],
  ['double', 0.1, { code: t.double }],
  ['double-whole', 3, { code: t.double }],
  ['float', 1.5, { code: t.float }],
  ['decimal', types.BigDecimal.fromString('-12.345'), { code: t.decimal }],
  ['decimal-small', types.BigDecimal.fromString('0.001'), { code: t.decimal }],
  ['decimal-whole', types.BigDecimal.fromString('1234'), { code: t.decimal }],
  ['varint', types.Integer.fromString('123456789012345678901234567890'), { code: t.varint }],
  ['varint-negative', types.Integer.fromString('-129'), { code: t.varint }],
  ['varint-zero', types.Integer.fromString('0'), { code: t.varint }],
  ['uuid', types.Uuid.fromString('123e4567-e89b-12d3-a456-426614174000'), { code: t.uuid }],
  ['timeuuid', types.TimeUuid.fromString('c1d2e3f4-0a1b-11ef-9c2d-0242ac120002'), { code: t.timeuuid }],
  ['timestamp', new Date('2024-02-29T12:34:56.789Z'), { code: t.timestamp }],
  ['timestamp-before-epoch', new Date(-1), { code: t.timestamp }],
  ['date', types.LocalDate.fromString('2024-02-29'), { code: t.date }],
  ['date-before-epoch', types.LocalDate.fromString('1960-01-01'), { code: t.date }],
  ['time', types.LocalTime.fromString('12:34:56.123456789'), { code: t.time }],
  ['inet4', types.InetAddress.fromString('192.168.1.2'), { code: t.inet }],
  ['inet6-loopback', types.InetAddress.fromString('::1'), { code: t.inet }],
  ['inet6', types.InetAddress.fromString('2001:db8::ff00:42:8329'), { code: t.inet }],
  ['blob', Buffer.from([0x00, 0xff, 0x10]), { code: t.blob }],
  ['duration', types.Duration.fromString('1y2mo3d4h5m6s7ms'), { code: t.duration }],
  ['duration-negative', types.Duration.fromString('-3d2h'), { code: t.duration }],
  ['list-int', [1, 2, 3], { code: t.list, info: { code: t.int } }],
  ['set-text', ['a', 'b'], { code: t.set, info: { code: t.text } }],
  ['map-text-int', { a: 1, b: 2 }, { code: t.map, info: [{ code: t.text }, { code: t.int }] }],
  ['tuple-int-text', new types.Tuple(7, 'x'), { code: t.tuple, info: [{ code: t.int }, { code: t.text }] }],
  ['udt', { name: 'Ann', age: 41 },
    { code: t.udt, info: { keyspace: 'ks', name: 'person',
      fields: [{ name: 'name', type: { code: t.text } }, { name: 'age', type: { code: t.int } }] } }],
  ['list-of-maps', [{ k: [1] }], { code: t.list,
    info: { code: t.map, info: [{ code: t.text }, { code: t.list, info: { code: t.int } }] } }],
];

for (const [name, value, type] of cases)
  process.stdout.write(`${name}\t${encoder.encode(value, type).toString('hex')}\n`);
