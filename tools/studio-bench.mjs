// The studio's speed as a person meets it, in headless Chromium (see
// bench/studio, which runs this): for each species, a family of 16 from a
// click on its card to the family's pixels read back from the canvas, and
// where the time went: the grow (the click to the answer of /api/family),
// the grid's files loaded and decoded, their drawing handed to WebGL, the
// pixels; an edit of a small plant, from the keystroke (with the editor's
// debounce) and from its request, to its pixels. Medians beside the goals.
// With --before, an older build's studio is timed too, its runs taken in
// turn with this one's, and each median's ratio to the older one's printed.
//
//   node tools/studio-bench.mjs --verdix PATH [--before PATH] [--runs N] [--species 0,2,9]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => {
  if (a.startsWith('--')) pairs.push([a.slice(2), all[i + 1]]);
  return pairs;
}, []));
const runs = Number(args.runs || 3);
const species = (args.species || '0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15').split(',').map(Number);
const chromium = (process.env.PATH || '').split(':').map((d) => path.join(d, 'chromium')).find((p) => fs.existsSync(p));
if (!args.verdix || !chromium) {
  console.error('studio-bench: needs --verdix PATH and chromium on PATH');
  process.exit(2);
}
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
// (A page from before the files' timings has none to give.)
const ms = (v) => (Number.isFinite(v) ? v.toFixed(0) : '-').padStart(4);

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'verdix-chromium-'));
const browserArgs = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--window-size=1400,1300', '--user-data-dir=' + profile];
if (process.getuid && process.getuid() === 0) browserArgs.push('--no-sandbox');
const wait = { timeout: 120000 };
const builds = [];

// A studio of that build on a scratch folder, and a page on it.
async function openStudio(name, verdix, browser) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'verdix-studio-bench-'));
  const studio = spawn(verdix, ['--studio', folder], { stdio: ['ignore', 'ignore', 'pipe'] });
  const build = { name, folder, studio, generation: 0, page: null };
  builds.push(build);
  const url = await new Promise((resolve, reject) => {
    let err = '';
    studio.stderr.on('data', (d) => {
      err += d;
      const m = /studio at (http:\S+)\n/.exec(err);
      if (m) resolve(m[1]);
    });
    studio.on('exit', (code) => reject(new Error('the studio exited with ' + code + ': ' + err)));
  });
  build.page = await browser.newPage();
  // Tall enough for the lineage's box and every tile of a family of 16.
  await build.page.setViewport({ width: 1400, height: 1300 });
  await build.page.goto(url);
  await build.page.waitForFunction(() => document.body.dataset.status === 'ready', wait);
  return build;
}

// A family of species k on a build's page, from the click on its card.
async function family(build, k) {
  const want = 'g' + String(++build.generation).padStart(3, '0');
  const { page, folder } = build;
  // The tab in front, as the one a person clicks in (a tab behind draws no frames).
  await page.bringToFront();
  await page.click('.tab[data-show="start"]');
  const [drawn, timings] = await page.evaluate(async (sp, g) => {
    const t0 = performance.now();
    document.querySelector(`.card[data-species="${sp}"]`).click();
    await new Promise((done) => {
      const look = () => (document.body.dataset.generation === g ? done() : setTimeout(look, 1));
      look();
    });
    // Drawn, and the pixels read back: the tiles that show a plant.
    const shown = window.verdixStudio.coverage('.tile .view').filter((c) => c > 0.0005).length;
    return [performance.now() - t0, { ...window.verdixStudio.timings.family, shown }];
  }, k, want);
  // Back to the start, where no view draws the wind while the other build
  // is timed.
  await page.click('.tab[data-show="start"]');
  // The plants' files, and the lower levels the grid loads in their place.
  const index = JSON.parse(fs.readFileSync(path.join(folder, want, 'fam.json'), 'utf8'));
  let bytes = 0, gridBytes = 0;
  for (const s of index.siblings) {
    const size = (f) => fs.statSync(path.join(folder, want, f)).size;
    const glb = s.files.filter((f) => f.endsWith('.glb'));
    bytes += size(glb[0]);
    gridBytes += size(glb.find((f) => f.endsWith('_LOD1.glb')) || glb[0]);
  }
  return { drawn, grow: timings.grow, loaded: timings.loaded, handed: timings.drawn, shown: timings.shown, bytes, gridBytes };
}

// An edit of a small plant (species 2's L-system, its angle changed) on a
// build's page, the n-th.
async function edit(build, n) {
  const { page } = build;
  await page.bringToFront();
  if (n === 0) {
    const text = fs.readFileSync(path.join(build.folder, 'species', 'species-02.lsys'), 'utf8');
    await page.evaluate((t) => {
      document.getElementById('edit-text').value = t;
      document.querySelector('.tab[data-show="edit"]').click();
    }, text);
  } else {
    await page.click('.tab[data-show="edit"]');
  }
  const result = await page.evaluate(async (r) => {
    const area = document.getElementById('edit-text');
    delete document.body.dataset.editDrawnMs;
    const lines = area.value.split('\n');
    const angle = lines.findIndex((l, i) => i > 0 && /^[0-9.]+\s*$/.test(l) && /^[0-9.]+\s*$/.test(lines[i - 1]));
    lines[angle] = String(20 + r);
    const t0 = performance.now();
    area.value = lines.join('\n');
    area.dispatchEvent(new Event('input'));
    await new Promise((done) => {
      const look = () => (document.body.dataset.editDrawnMs ? done() : setTimeout(look, 1));
      look();
    });
    window.verdixStudio.coverage('#edit-view');
    return { keystroke: performance.now() - t0, request: window.verdixStudio.timings.edit.drawn };
  }, n);
  await page.click('.tab[data-show="start"]');
  return result;
}

const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: browserArgs });
try {
  if (args.before) await openStudio('before', args.before, browser);
  await openStudio('this tree', args.verdix, browser);
  console.log(`cores: ${os.cpus().length}; Chromium without a GPU (SwiftShader); ${runs} runs a species, medians` +
              (args.before ? '; each run of this tree after one of the build before' : ''));
  const worst = { drawn: 0, grown: 0 };
  for (const k of species) {
    const measured = builds.map(() => []);
    for (let run = 0; run < runs; ++run)
      for (let b = 0; b < builds.length; ++b) measured[b].push(await family(builds[b], k));
    const medians = measured.map((list) => Object.fromEntries(
      ['drawn', 'grow', 'loaded', 'handed', 'bytes', 'gridBytes'].map((key) => [key, median(list.map((m) => m[key]))])));
    builds.forEach((build, b) => {
      const m = medians[b];
      const blank = Math.max(...measured[b].map((r) => 16 - r.shown));
      if (build.name === 'this tree') {
        worst.drawn = Math.max(worst.drawn, m.drawn);
        worst.grown = Math.max(worst.grown, m.grow);
      }
      const ratio = builds.length > 1 && b > 0 ? ` (${(m.drawn / medians[0].drawn).toFixed(2)} of before's)` : '';
      console.log(`species ${String(k).padStart(2)}${builds.length > 1 ? ', ' + build.name.padEnd(9) : ''}: ` +
                  `family of 16 drawn ${m.drawn.toFixed(0).padStart(5)} ms after the click${ratio} (goal 1000 ms), ` +
                  `grown in ${ms(m.grow)} ms (goal 100 ms); files loaded at ${ms(m.loaded)}, ` +
                  `drawing handed to WebGL at ${ms(m.handed)} ms; the grid loads ` +
                  `${(m.gridBytes / 1e6).toFixed(1)} of ${(m.bytes / 1e6).toFixed(1)} MB of compressed .glb` +
                  (blank ? `; ${blank} of the 16 views showed no plant (too small or not loaded)` : ''));
    });
  }
  console.log(`slowest species: drawn ${worst.drawn.toFixed(0)} ms (goal 1000 ms), grown ${worst.grown.toFixed(0)} ms ` +
              '(goal 100 ms)');

  const edits = builds.map(() => []);
  for (let run = 0; run < Math.max(runs, 5); ++run)
    for (let b = 0; b < builds.length; ++b) edits[b].push(await edit(builds[b], run));
  builds.forEach((build, b) => {
    console.log(`edit of species 2${builds.length > 1 ? ', ' + build.name : ''}: regrown and drawn ` +
                `${median(edits[b].map((e) => e.request)).toFixed(0)} ms after its request (goal 300 ms); ` +
                `${median(edits[b].map((e) => e.keystroke)).toFixed(0)} ms after the keystroke, with the editor's ` +
                '150 ms debounce');
  });
} finally {
  await browser.close();
  for (const build of builds) {
    build.studio.kill('SIGTERM');
    fs.rmSync(build.folder, { recursive: true, force: true });
  }
  fs.rmSync(profile, { recursive: true, force: true });
}
