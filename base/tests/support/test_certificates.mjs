// What the Node tests' stand-ins of remote services share with the C++ ones
// (https_stand_in.hpp): a test certificate authority and a server certificate it signed for
// 127.0.0.1, made with openssl.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });

// Writes ca.pem (the authority a client is told to trust), server.pem and server.key into
// `folder`; `authority` is the authority's common name.
export function makeTestCertificates(folder, authority) {
  const at = (name) => join(folder, name);
  writeFileSync(at('server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' +
    'keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n');
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', at('ca.key'),
    '-out', at('ca.pem'), '-days', '2', '-subj', `/CN=${authority}`, '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', at('server.key'),
    '-out', at('server.csr'), '-subj', '/CN=127.0.0.1');
  openssl('x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial',
    '-out', at('server.pem'), '-days', '2', '-extfile', at('server.ext'));
}
