#!/usr/bin/env python3
"""Checks the TDS encoder's bytes with an independent reader, Wireshark's TDS dissector.

usage: check_encoder_with_tshark.py DUMP_PROGRAM

DUMP_PROGRAM (TDSEncoderWireDump) writes one made-up session as a hex dump; text2pcap frames it as
TCP segments from port 50000 to 1433 and tshark dissects them as TDS. Every message must dissect
without a malformed packet or an expert note, and the fields tshark reads back must be the ones
encoded: LOGIN7's names with the password unscrambled, the SQL text, each RPC parameter's name,
type and value. Exits 77 (skipped) when the tools are missing, unless CI=true.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
USER, PASSWORD = "probe", "Pr0be-Pass"
PORT = 1433

# One row per frame; several occurrences of a field are joined by "|".
FIELDS = [
    "frame.number", "tds.type", "_ws.malformed", "_ws.expert.message",
    "tds.7login.version", "tds.7login.username", "tds.7login.password", "tds.7login.databasename",
    "tds.7login.appname", "tds.7login.servername", "tds.7login.libraryname", "tds.7login.clientname",
    "tds.7login.locale", "tds.query", "tds.rpc.name", "tds.rpc.parameter.name", "tds.rpc.parameter.status",
    "tds.type_info.type", "tds.type_info.precision", "tds.type_varbyte.data.int", "tds.type_varbyte.data.int64",
    "tds.type_varbyte.data.float", "tds.type_varbyte.data.sign", "tds.type_varbyte.data.guid",
    "tds.type_varbyte.data.string", "tds.type_varbyte.data.bytes", "tds.transmgr",
]

# The parameters of the dump's RPC in order: the TYPE_INFO byte of each.
RPC_TYPES = ["0x26", "0xe7", "0x6a", "0x2a", "0x68", "0x26", "0x26", "0x26", "0x26", "0x6d", "0x6d", "0x6a",
             "0x6e", "0x29", "0x6f", "0x2a", "0x2b", "0x24", "0xe7", "0xe7", "0xa5", "0xa5"]

# Wireshark 4.0 reads LOGIN7's feature-extension block as an SSPI token and finds no GSS-API header in it.
TOLERATED = {"16": {"Unknown header (class=0, pc=0, tag=10)"}}


def dissect(program, folder):
    dump = subprocess.run([program, USER, PASSWORD], check=True, capture_output=True, text=True).stdout
    text = os.path.join(folder, "session.txt")
    pcap = os.path.join(folder, "session.pcap")
    with open(text, "w") as f:
        f.write(dump)
    subprocess.run(["text2pcap", "-q", "-T", f"50000,{PORT}", text, pcap], check=True)
    command = ["tshark", "-n", "-r", pcap, "-d", f"tcp.port=={PORT},tds", "-T", "fields",
               "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=|"]
    for field in FIELDS:
        command += ["-e", field]
    # A private HOME keeps the user's Wireshark preferences out of the run.
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=folder)
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout
    frames = []
    for line in out.splitlines():
        values = line.split("\t")
        frames.append({field: values[i] if i < len(values) else "" for i, field in enumerate(FIELDS)})
    return frames


def check(frames):
    problems = []

    def expect(what, got, wanted):
        if got != wanted:
            problems.append(f"{what}: tshark read {got!r}, expected {wanted!r}")

    types = []
    for frame in frames:
        if frame["_ws.malformed"]:
            problems.append(f"frame {frame['frame.number']} (type {frame['tds.type']}) is malformed")
        notes = {note for note in frame["_ws.expert.message"].split("|") if note}
        unexpected = notes - TOLERATED.get(frame["tds.type"], set())
        if unexpected:
            problems.append(f"frame {frame['frame.number']} (type {frame['tds.type']}): {sorted(unexpected)}")
        if not types or types[-1] != frame["tds.type"]:
            types.append(frame["tds.type"])
    # PRELOGIN, LOGIN7, SQL batch, the RPC over several packets, TM request, bulk load, attention.
    expect("message types", types, ["18", "16", "1", "3", "14", "7", "6"])

    def frame_of(kind):
        found = [frame for frame in frames if frame["tds.type"] == kind and frame["_ws.malformed"] == ""]
        return found[-1] if found else {field: "" for field in FIELDS}

    login = frame_of("16")
    expect("TDS version", login["tds.7login.version"], "0x74000004")
    expect("user name", login["tds.7login.username"], USER)
    expect("unscrambled password", login["tds.7login.password"], PASSWORD)
    expect("database", login["tds.7login.databasename"], "master")
    expect("application", login["tds.7login.appname"], "velm-dump")
    expect("server", login["tds.7login.servername"].split("|")[0], "db.example")
    expect("library", login["tds.7login.libraryname"], "ZEZUZU")
    expect("client host", login["tds.7login.clientname"], "client-host")
    expect("language", login["tds.7login.locale"], "us_english")

    batch = frame_of("1")
    expect("SQL text", batch["tds.query"], "SELECT name FROM sys.databases WHERE name = N'h\u00e9llo'")

    rpc = frame_of("3")
    expect("procedure", rpc["tds.rpc.name"], "dbo.EveryValue")
    expect("parameter names", rpc["tds.rpc.parameter.name"].split("|"), [f"@v{i}" for i in range(len(RPC_TYPES))])
    expect("parameter types", rpc["tds.type_info.type"].split("|"), RPC_TYPES)
    expect("output flags", rpc["tds.rpc.parameter.status"].split("|"),
           ["0x01" if i == 7 else "0x00" for i in range(len(RPC_TYPES))])
    expect("decimal precisions", rpc["tds.type_info.precision"].split("|"), ["18", "11"])
    # tshark shows tinyint as signed: 200 reads as -56.
    expect("integers", rpc["tds.type_varbyte.data.int"].split("|"), ["-56", "-300", "70000"])
    expect("bigint", rpc["tds.type_varbyte.data.int64"], "-5000000000")
    expect("floats", rpc["tds.type_varbyte.data.float"].split("|")[:2], ["1.5", "-2.25"])
    expect("decimal sign", rpc["tds.type_varbyte.data.sign"], "0")
    expect("GUID", rpc["tds.type_varbyte.data.guid"], "00112233-4455-6677-8899-aabbccddeeff")
    strings = rpc["tds.type_varbyte.data.string"].split("|")
    expect("texts", [strings[0], len(strings[-1])], ["h\u00e9llo", 5000])
    binaries = rpc["tds.type_varbyte.data.bytes"].split("|")
    expect("bytes", [binaries[1], binaries[-1].count("b7")], ["dead", 9000])

    expect("transaction-manager request", frame_of("14")["tds.transmgr"], "5")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    missing = [tool for tool in ("tshark", "text2pcap") if shutil.which(tool) is None]
    if missing:
        message = f"{' and '.join(missing)} not installed (Debian packages tshark, wireshark-common)"
        if os.environ.get("CI") == "true":
            print(f"FAIL: {message}", file=sys.stderr)
            return 1
        print(f"SKIP: {message}")
        return SKIPPED
    with tempfile.TemporaryDirectory() as folder:
        problems = check(dissect(sys.argv[1], folder))
    for problem in problems:
        print(f"FAIL: {problem}", file=sys.stderr)
    if not problems:
        print("tshark read every message as encoded")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
