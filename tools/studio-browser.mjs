// The studio in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core through the page as a person would use it. Starts
// `verdix --studio` on a fresh folder, breeds three generations by clicking,
// goes back to the first and branches, looks at one plant (its growth, a
// level of detail, an export the glTF validator passes), edits an L-system,
// breeds from a hostile one, then restarts the studio on the folder and
// finds the same lineage. Checks that the views are drawn (their pixels),
// and writes its screenshots (docs/studio.md's pictures) to --shots.
//
//   node tools/studio-browser.mjs --verdix build/bin/verdix --folder DIR [--shots DIR]
//
// Prints "N passed, N failed"; exits 1 on a failure, 77 when there is no
// Chromium to run.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import validator from 'gltf-validator';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => {
  if (a.startsWith('--')) pairs.push([a.slice(2), all[i + 1]]);
  return pairs;
}, []));
const verdix = args.verdix;
const folder = args.folder;
const shots = args.shots;
if (!verdix || !folder) {
  console.error('usage: studio-browser.mjs --verdix PATH --folder DIR [--shots DIR]');
  process.exit(2);
}
const chromium = (process.env.PATH || '').split(':').map((d) => path.join(d, 'chromium'))
  .find((p) => fs.existsSync(p));
if (!chromium) {
  console.log('studio-browser: no chromium on PATH (scripts/setup installs it); skipped');
  process.exit(77);
}

let passed = 0, failedCount = 0;
const began = Date.now();
function check(ok, what) {
  if (ok) ++passed;
  else ++failedCount;
  console.log((ok ? 'ok     ' : 'FAILED ') + what + (process.env.VERDIX_TIMES ? ' [' + ((Date.now() - began) / 1000).toFixed(1) + ' s]' : ''));
}

// A studio process, and the address its one line names.
function startStudio() {
  return new Promise((resolve, reject) => {
    const child = spawn(verdix, ['--studio', folder], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    const timer = setTimeout(() => reject(new Error('the studio did not start: ' + err)), 20000);
    child.stderr.on('data', (d) => {
      err += d;
      const m = /verdix: studio at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})\n/.exec(err);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1] });
      }
    });
    child.on('exit', (code) => reject(new Error('the studio exited with ' + code + ': ' + err)));
  });
}
function stopStudio(studio) {
  return new Promise((resolve) => {
    studio.child.removeAllListeners('exit');
    studio.child.on('exit', (code, signal) => resolve(signal ? 128 : code));
    studio.child.kill('SIGTERM');
  });
}

fs.rmSync(folder, { recursive: true, force: true });
if (shots) fs.mkdirSync(shots, { recursive: true });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'verdix-chromium-'));
const browserArgs = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--window-size=1400,1000',
  '--user-data-dir=' + profile];
if (process.getuid && process.getuid() === 0) browserArgs.push('--no-sandbox');

const wait = { timeout: 60000 };
let browser, studio;
// The plant files the page asked for, by path, in order.
let requested = [];
async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1000 });
  page.on('pageerror', (e) => check(false, 'no error on the page: ' + e.message));
  page.on('dialog', async (d) => {
    check(false, 'no dialog opens (text from a file ran as script): ' + d.message());
    await d.dismiss();
  });
  page.on('request', (r) => {
    const file = new URL(r.url()).pathname;
    if (file.endsWith('.glb')) requested.push(file);
  });
  page.on('console', (m) => { if (m.type() === 'error' && !/favicon/.test(m.text())) console.log('console: ' + m.text()); });
  await page.goto(url);
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.status), wait);
  check(await page.evaluate(() => document.body.dataset.status) === 'ready',
        'the page is ready: ' + await page.$eval('#status', (e) => e.textContent));
  return page;
}
async function shot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, name) });
}
// The share of drawn pixels in each view the selector finds.
function coverage(page, selector) {
  return page.evaluate((s) => window.verdixStudio.coverage(s), selector);
}
// The grid's tiles: how many, and whether every one that shows a plant
// (not one that grew nothing, nor one too large to load with the others)
// has it drawn.
async function gridDrawn(page) {
  const tiles = await page.$$eval('.tile', (t) => t.map((e) => e.dataset.state));
  const drawn = await coverage(page, '.tile[data-state="drawn"] .view');
  return { tiles: tiles.length, drawn: drawn.length, blank: drawn.filter((c) => !(c > 0.0005)).length,
           states: tiles.join(' ') };
}
async function clickSibling(page, id, generation) {
  await page.click(`.tile[data-id="${id}"] .view`);
  await page.waitForFunction((g) => document.body.dataset.generation === g, wait, generation);
}

try {
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: browserArgs, dumpio: !!process.env.VERDIX_DUMPIO });
  studio = await startStudio();
  let page = await openPage(studio.url);

  // Start: the gallery of species.
  await page.waitForFunction(() => [...document.querySelectorAll('.card img')].every((i) => i.complete), wait);
  const cards = await page.$$eval('.card img', (imgs) => imgs.filter((i) => i.naturalWidth > 0).length);
  check(cards === 16, 'the gallery shows the sixteen species with their pictures (' + cards + ')');
  await shot(page, 'studio-start.png');

  // Breed: three generations by clicking, then back to the first and a branch.
  requested = [];
  await page.click('.card[data-species="6"]');
  await page.waitForFunction(() => document.body.dataset.generation === 'g001', wait);
  let grid = await gridDrawn(page);
  check(grid.tiles === 16 && grid.drawn >= 12 && grid.blank === 0,
        'the sixteen siblings of g001 are drawn: ' + JSON.stringify(grid));
  const gridFiles = [...requested].sort();
  check(gridFiles.length === grid.drawn && gridFiles.every((f, i) => /^\/files\/g001\/fam-\d\d_LOD1\.glb$/.test(f) &&
        (i === 0 || f !== gridFiles[i - 1])), 'the grid loads each sibling\'s lower level, once: ' + gridFiles.length +
        ' files, ' + gridFiles.slice(0, 2).join(' '));
  await shot(page, 'studio-breed.png');
  await clickSibling(page, 'g001/fam-05', 'g002');
  await clickSibling(page, 'g002/fam-11', 'g003');
  // A slow build (the sanitized one) may still be drawing its last tiles:
  // their pixels are read again, a while, until every drawn tile shows.
  grid = await gridDrawn(page);
  for (let tries = 0; tries < 20 && grid.blank > 0; ++tries) {
    await new Promise((done) => setTimeout(done, 500));
    grid = await gridDrawn(page);
  }
  check(grid.tiles === 16 && grid.drawn >= 8 && grid.blank === 0, 'the siblings of g003 are drawn: ' + JSON.stringify(grid));
  await page.click('#lineage-tree li[data-generation="g001"] > button');
  await page.waitForFunction(() => document.body.dataset.generation === 'g001', wait);
  check(await page.$eval('.tile[data-id="g001/fam-05"]', (t) => t.classList.contains('chosen')),
        'going back to g001 shows the sibling chosen in it');
  await clickSibling(page, 'g001/fam-09', 'g004');
  const tree = await page.evaluate(() => {
    const under = (g) => [...document.querySelectorAll(`#lineage-tree li[data-generation="${g}"] > ul > li`)]
      .map((li) => li.dataset.generation);
    return { g001: under('g001'), g002: under('g002'), roots: [...document.querySelectorAll('#lineage-tree > li')].length };
  });
  check(JSON.stringify(tree) === JSON.stringify({ g001: ['g002', 'g004'], g002: ['g003'], roots: 1 }),
        'the lineage shows the branch: ' + JSON.stringify(tree));
  await page.$eval('#lineage', (e) => e.scrollIntoView());
  await shot(page, 'studio-lineage.png');
  for (const g of ['g001', 'g002', 'g003', 'g004']) {
    const index = JSON.parse(fs.readFileSync(path.join(folder, g, 'fam.json'), 'utf8'));
    const files = index.siblings.flatMap((s) => s.files);
    check(files.length >= 2 && files.every((f) => fs.existsSync(path.join(folder, g, f))),
          g + ': its index and every file it names are in the folder (' + index.family.parent + ')');
  }

  // One plant: its view, its growth, a level of detail, an export.
  requested = [];
  await page.click('.tile[data-id="g004/fam-02"] .label button');
  await page.waitForFunction(() => document.body.dataset.plant === 'g004/fam-02', wait);
  check(requested.join(' ') === '/files/g004/fam-02.glb', 'the one-plant view loads the plant itself (' +
        requested.join(' ') + ')');
  check(await page.$$eval('#estimate li', (l) => l.length) === 3, 'its estimate is shown');
  let large = (await coverage(page, '#plant-view'))[0];
  check(large > 0.005, 'the plant is drawn large (' + large.toFixed(3) + ')');
  check(await page.$$eval('#plant-text .changed', (l) => l.length) > 0, 'its L-system marks what changed from its parent');
  await page.click('#growth-load');
  await page.waitForFunction(() => !document.getElementById('growth').disabled, wait);
  await page.$eval('#growth', (e) => { e.value = '700'; e.dispatchEvent(new Event('input')); });
  const part = (await coverage(page, '#plant-view'))[0];
  await page.$eval('#growth', (e) => { e.value = '1000'; e.dispatchEvent(new Event('input')); });
  const whole = (await coverage(page, '#plant-view'))[0];
  check(part > 0.0002 && whole > part, 'its growth scrubs from part-way (' + part.toFixed(4) + ') to whole (' +
        whole.toFixed(4) + ')');
  await page.select('#lod', '2');
  await page.waitForFunction(() => /level 2/.test(document.getElementById('status').textContent), wait);
  large = (await coverage(page, '#plant-view'))[0];
  check(large > 0.005, 'level of detail 2 is drawn (' + large.toFixed(3) + ')');
  await page.$eval('#export input[name="lod"]', (e) => { e.value = '3'; });
  await page.click('#export input[name="compress"]');
  await page.click('#export-go');
  await page.waitForFunction(() => document.querySelectorAll('#downloads a').length > 0, wait);
  await shot(page, 'studio-plant.png');
  const link = await page.$eval('#downloads a', (a) => ({ href: a.getAttribute('href'), download: a.download }));
  const exported = path.join(folder, 'exports', link.download);
  check(link.href === '/files/exports/' + link.download + '?download=1' && fs.existsSync(exported),
        'the export is in the folder and offered as a download (' + link.download + ')');
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(exported)));
  check(report.issues.numErrors === 0, 'the exported .glb passes the glTF validator (' + report.issues.numErrors +
        ' errors, ' + report.issues.numWarnings + ' warnings)');

  // Edit: the plant grows again as the text changes, with the reader's warnings.
  await page.click('#plant-edit');
  await page.waitForFunction(() => document.body.dataset.editDrawnMs, wait);
  check((await coverage(page, '#edit-view'))[0] > 0.005, 'the editor grows its plant');
  await page.$eval('#edit-text', (t) => {
    const lines = t.value.split('\n');
    lines[1] = 'no angle';
    t.value = lines.join('\n');
    t.dispatchEvent(new Event('input'));
  });
  await page.waitForFunction(() => /line 2: The angle line is not a number/.test(document.getElementById('warnings').textContent), wait);
  check(true, 'an edit shows the reader\'s warning at its line');
  await shot(page, 'studio-edit.png');

  // A hostile L-system typed in: it grows, and stays text.
  const hostile = '# </script><script>alert(1)</script><img src=x onerror=alert(2)>\n4\n22\n20\nFX\nX=F[+X][-X]FX\n@\n';
  await page.click('.tab[data-show="start"]');
  await page.$eval('#typed', (t, text) => { t.value = text; }, hostile);
  await page.click('#typed-breed');
  await page.waitForFunction(() => document.body.dataset.generation === 'g005', wait);
  await page.click('.tile[data-id="g005/fam-01"] .label button');
  await page.waitForFunction(() => document.getElementById('plant-text').textContent.includes('</script>'), wait);
  check(await page.$$eval('#plant-text script, #plant-text img', (e) => e.length) === 0,
        'an L-system\'s comment with </script> shows as text, never as markup');
  await page.close();

  // Stopped and started again on its folder: the same lineage.
  check(await stopStudio(studio) === 0, 'the studio exits 0 on SIGTERM');
  studio = await startStudio();
  page = await openPage(studio.url);
  await page.waitForFunction(() => document.body.dataset.generation === 'g005', wait);
  const again = await page.$$eval('#lineage-tree li', (l) => l.map((li) => li.dataset.generation).join(' '));
  check(again === 'g001 g002 g003 g004 g005', 'restarted, the studio shows the same lineage (' + again + ')');
  await page.close();
} catch (e) {
  check(false, 'the walk through the studio ran to its end: ' + (e.stack || e));
} finally {
  if (browser) await browser.close();
  if (studio) await stopStudio(studio);
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(`studio-browser: ${passed} passed, ${failedCount} failed`);
process.exit(failedCount ? 1 : 0);
