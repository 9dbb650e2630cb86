// Opens a URL in Debian's Chromium (headless) and prints the final URL and the page's h1 as JSON.
// usage: node oauth_browser.mjs URL
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const here = new URL('.', import.meta.url).pathname;
const { chromium } = require(require.resolve('playwright-core', { paths: [here + '../../web'] }));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
         '--disable-background-networking', '--no-first-run', '--no-default-browser-check'],
});
try {
  const page = await browser.newPage();
  await page.goto(process.argv[2], { waitUntil: 'load', timeout: 30000 });
  const h1 = await page.textContent('h1');
  process.stdout.write(JSON.stringify({ url: page.url(), h1, title: await page.title() }) + '\n');
} finally {
  await browser.close();
}
