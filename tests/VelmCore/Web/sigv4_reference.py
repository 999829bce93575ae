"""Signs requests with AWS Signature Version 4 using only the standard library, as an independent
reference for the C++ signer. Reads a JSON array of requests on stdin and prints the Authorization value
of each on its own line."""
import hashlib
import hmac
import json
import sys
import urllib.parse


def authorization(r):
    body = bytes.fromhex(r["bodyHex"])
    parts = urllib.parse.urlsplit(r["url"])
    stamp = r["date"][:8]

    headers = dict(r["headers"])
    headers["host"] = parts.hostname or ""
    headers["content-type"] = "application/x-amz-json-1.0"
    headers["x-amz-date"] = r["date"]
    headers["x-amz-target"] = r["target"]
    if r.get("token"):
        headers["x-amz-security-token"] = r["token"]
    payload = hashlib.sha256(body).hexdigest()
    headers["x-amz-content-sha256"] = payload

    pairs = sorted(((k.lower(), v.strip(" \t")) for k, v in headers.items()), key=lambda p: p[0])
    signed = ";".join(k for k, _ in pairs)
    canonical = "\n".join([r["method"], parts.path or "/", "", *(f"{k}:{v}" for k, v in pairs), "", signed, payload])
    scope = "/".join([stamp, r["region"], r["service"], "aws4_request"])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", r["date"], scope, hashlib.sha256(canonical.encode()).hexdigest()])

    key = ("AWS4" + r["secret"]).encode()
    for part in (stamp, r["region"], r["service"], "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    return f"AWS4-HMAC-SHA256 Credential={r['access']}/{scope}, SignedHeaders={signed}, Signature={signature}"


for request in json.load(sys.stdin):
    print(authorization(request))
