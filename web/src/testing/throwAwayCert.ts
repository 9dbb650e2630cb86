/**
 * A self-signed certificate for 127.0.0.1 and localhost, made by the peers' certificate maker in
 * the given folder, for a local HTTPS endpoint that a host is told to trust (SSL_CERT_FILE).
 */
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export interface ThrowAwayCert {
  certFile: string;
  /** The certificate and key as an HTTPS server takes them. */
  tls: { cert: Buffer; key: Buffer };
}

export function makeThrowAwayCert(dir: string): ThrowAwayCert {
  execFileSync("python3", [
    "-c",
    "import sys; sys.path.insert(0, sys.argv[1]); from tls_cert import make_cert; make_cert(sys.argv[2])",
    path.resolve(__dirname, "../../../scripts/peers"),
    dir,
  ]);
  const certFile = path.join(dir, "cert.pem");
  return { certFile, tls: { cert: fs.readFileSync(certFile), key: fs.readFileSync(path.join(dir, "key.pem")) } };
}
