// An SMTP submission server on 127.0.0.1 for the host's tests, built on npm smtp-server.
//
// usage: node smtp_peer.mjs '{"secure":false,"authMethods":["PLAIN"],"cert":"…","key":"…",…}'
// Options are smtp-server's own (hide8BITMIME, hideSTARTTLS, disabledCommands, allowInsecureAuth…).
// Prints {"port":N} once listening, then one JSON line per accepted message:
// {"from","rcpt":[…],"mailArgs":{…},"user","method","data":base64}.
// Accepts user "user" with password "pass", and XOAUTH2 for "user" with the token "token"; the option
// "login": {"user": …, "pass": …} (ours, not smtp-server's) names another login and password, for
// clients that log in with the account's IMAP user.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const here = new URL('.', import.meta.url).pathname;
const { SMTPServer } = require(require.resolve('smtp-server', { paths: [here + '../../web'] }));

const { login, ...opts } = JSON.parse(process.argv[2] || '{}');
const accepted = { user: login?.user ?? 'user', pass: login?.pass ?? 'pass' };
const emit = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

const server = new SMTPServer({
  ...opts,
  key: opts.key ? readFileSync(opts.key) : undefined,
  cert: opts.cert ? readFileSync(opts.cert) : undefined,
  logger: false,
  onAuth(auth, session, callback) {
    if (auth.method === 'XOAUTH2') {
      if (auth.username === accepted.user && auth.accessToken === 'token') return callback(null, { user: accepted.user });
      return callback(null, { data: { status: '401', schemes: 'bearer', scope: 'mail' } });
    }
    if (auth.username === accepted.user && auth.password === accepted.pass) return callback(null, { user: accepted.user });
    return callback(new Error('Invalid username or password'));
  },
  onData(stream, session, callback) {
    const chunks = [];
    stream.on('data', (c) => chunks.push(c));
    stream.on('end', () => {
      emit({
        from: session.envelope.mailFrom.address,
        mailArgs: session.envelope.mailFrom.args || {},
        rcpt: session.envelope.rcptTo.map((r) => r.address),
        user: session.user || null,
        method: session.transmissionType,
        data: Buffer.concat(chunks).toString('base64'),
      });
      callback(null, 'Queued');
    });
  },
});
server.on('error', (e) => process.stderr.write(String(e) + '\n'));
server.listen(0, '127.0.0.1', () => emit({ port: server.server.address().port }));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
