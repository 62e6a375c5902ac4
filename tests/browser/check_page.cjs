// Opens a written sphere page in headless Chromium and reports, as one JSON object on standard
// output, what a user would see: title, legend, stats, the tooltip of a hovered point and the
// info panel after clicking it, plus every console error and every request the page made.
//
//   node check_page.cjs <page.html> <screenshot.png> <node_modules folder>
//
// The page loads three.js from a CDN; that request is answered from the npm copy, every other
// network request is refused (and reported), so the test runs offline.
'use strict';
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

const [pagePath, screenshotPath, modules] = process.argv.slice(2).map((a) => path.resolve(a));
const { chromium } = require(path.join(modules, 'playwright-core'));
const threeJs = fs.readFileSync(path.join(modules, 'three', 'build', 'three.min.js'));
const THREE_PATH = '/ajax/libs/three.js/r128/three.min.js';

async function main() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic',
           '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const report = { errors: [], requests: [], refused: [] };
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on('console', (m) => { if (m.type() === 'error') report.errors.push(m.text()); });
    page.on('pageerror', (e) => report.errors.push(String(e)));
    page.on('request', (r) => report.requests.push(r.url()));
    await page.route(/^https?:\/\//, (route) => {
      const url = new URL(route.request().url());
      if (url.pathname === THREE_PATH) {
        return route.fulfill({ status: 200, contentType: 'application/javascript', body: threeJs });
      }
      report.refused.push(url.href);
      return route.abort();
    });
    await page.goto(pathToFileURL(pagePath).href, { waitUntil: 'load' });
    await page.waitForSelector('canvas', { state: 'attached' });
    await page.waitForTimeout(300);  // a few frames

    const seen = await page.evaluate(() => {
      const rows = (sel) => Array.from(document.querySelectorAll(sel), (e) => e.textContent);
      return {
        title: document.title,
        revision: window.THREE ? window.THREE.REVISION : null,
        labels: DATA.points.map((p) => p.label),
        cats: DATA.points.map((p) => p.cat),
        legend: rows('#legend .legend-row').map((t) => t),
        legendHeading: document.querySelector('#legend h3').textContent,
        stats: rows('#stats .stat'),
        statsHeading: document.querySelector('#stats h3').textContent,
        searchPlaceholder: document.querySelector('#search input').placeholder,
        injected: document.querySelectorAll('.injected, img, iframe').length + (window.__pwned ? 1 : 0),
      };
    });
    Object.assign(report, seen);

    // The point nearest the camera, at the start view (camera at (0, 0, 2.2) looking at the origin).
    const target = await page.evaluate(() => {
      const f = 1 / Math.tan((55 * Math.PI) / 360), w = innerWidth, h = innerHeight, canvas = document.querySelector('canvas');
      let best = null;
      DATA.points.forEach((p, i) => {
        const depth = 2.2 - p.z;
        const x = ((f * h / w) * p.x / depth + 1) / 2 * w, y = (1 - f * p.y / depth) / 2 * h;
        if (document.elementFromPoint(x, y) !== canvas) return;
        if (!best || p.z > best.z) best = { i, x, y, z: p.z };
      });
      return best;
    });
    report.hovered = target ? target.i : null;
    if (target) {
      await page.mouse.move(target.x - 30, target.y - 30);
      await page.mouse.move(target.x, target.y, { steps: 3 });
      await page.waitForTimeout(100);
      report.tooltip = await page.evaluate(() => {
        const t = document.getElementById('tooltip');
        return { shown: getComputedStyle(t).display !== 'none', bold: (t.querySelector('b') || {}).textContent,
                 text: t.innerText, cursor: document.querySelector('canvas').style.cursor };
      });
      await page.screenshot({ path: screenshotPath });
      await page.mouse.down();
      await page.mouse.up();
      await page.waitForTimeout(100);
      report.info = await page.evaluate(() => {
        const info = document.getElementById('info');
        return { shown: getComputedStyle(info).display !== 'none', title: (info.querySelector('.title') || {}).textContent,
                 neighbors: Array.from(info.querySelectorAll('.neighbor'), (e) => e.textContent) };
      });
    } else {
      await page.screenshot({ path: screenshotPath });
    }
    report.injected += await page.evaluate(() => document.querySelectorAll('.injected, img, iframe').length +
                                                  (window.__pwned ? 1 : 0));
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(report) + '\n');
}

main().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
