// The studio's speed as a person meets it, in headless Chromium (see
// bench/studio, which runs this): for each species, a family of 16 from a
// click on its card to the family's pixels read back from the canvas (and
// the part of it the grow took: the click to the answer of /api/family);
// an edit of a small plant, from the keystroke (with the editor's debounce)
// and from its request, to its pixels. Medians beside the goals.
//
//   node tools/studio-bench.mjs --verdix PATH [--runs N] [--species 0,2,9]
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

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'verdix-studio-bench-'));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'verdix-chromium-'));
const studio = spawn(args.verdix, ['--studio', folder], { stdio: ['ignore', 'ignore', 'pipe'] });
const url = await new Promise((resolve, reject) => {
  let err = '';
  studio.stderr.on('data', (d) => {
    err += d;
    const m = /studio at (http:\S+)\n/.exec(err);
    if (m) resolve(m[1]);
  });
  studio.on('exit', (code) => reject(new Error('the studio exited with ' + code + ': ' + err)));
});
const browserArgs = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--window-size=1400,1000', '--user-data-dir=' + profile];
if (process.getuid && process.getuid() === 0) browserArgs.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: browserArgs });
const wait = { timeout: 120000 };
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1000 });
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.status === 'ready', wait);
  console.log(`cores: ${os.cpus().length}; Chromium without a GPU (SwiftShader); ${runs} runs a species, medians`);
  let generation = 0;
  const worst = { drawn: 0, grown: 0 };
  for (const k of species) {
    const drawn = [], grown = [], sizes = [];
    for (let run = 0; run < runs; ++run) {
      const want = 'g' + String(++generation).padStart(3, '0');
      await page.click('.tab[data-show="start"]');
      const [ms, grow] = await page.evaluate(async (sp, g) => {
        const t0 = performance.now();
        document.querySelector(`.card[data-species="${sp}"]`).click();
        await new Promise((done) => {
          const look = () => (document.body.dataset.generation === g ? done() : setTimeout(look, 1));
          look();
        });
        window.verdixStudio.coverage('.tile .view');  // drawn, and the pixels read back
        return [performance.now() - t0, window.verdixStudio.timings.family.grow];
      }, k, want);
      drawn.push(ms);
      grown.push(grow);
      const index = JSON.parse(fs.readFileSync(path.join(folder, want, 'fam.json'), 'utf8'));
      let bytes = 0;
      for (const s of index.siblings) bytes += fs.statSync(path.join(folder, want, s.files[0])).size;
      sizes.push(bytes);
    }
    const d = median(drawn), g = median(grown);
    worst.drawn = Math.max(worst.drawn, d);
    worst.grown = Math.max(worst.grown, g);
    console.log(`species ${String(k).padStart(2)}: family of 16 drawn ${d.toFixed(0).padStart(5)} ms after the click ` +
                `(goal 1000 ms), grown in ${g.toFixed(0).padStart(4)} ms (goal 100 ms); ` +
                `${(median(sizes) / 1e6).toFixed(1)} MB of compressed .glb`);
  }
  console.log(`slowest species: drawn ${worst.drawn.toFixed(0)} ms (goal 1000 ms), grown ${worst.grown.toFixed(0)} ms ` +
              '(goal 100 ms)');

  // An edit of a small plant (species 2's L-system, its angle changed).
  const text = fs.readFileSync(path.join(folder, 'species', 'species-02.lsys'), 'utf8');
  await page.evaluate((t) => {
    document.getElementById('edit-text').value = t;
    document.querySelector('.tab[data-show="edit"]').click();
  }, text);
  const keystroke = [], request = [];
  for (let run = 0; run < Math.max(runs, 5); ++run) {
    const [ms, own] = await page.evaluate(async (r) => {
      const area = document.getElementById('edit-text');
      const before = document.body.dataset.editDrawnMs;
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
      void before;
      return [performance.now() - t0, window.verdixStudio.timings.edit.drawn];
    }, run);
    keystroke.push(ms);
    request.push(own);
  }
  console.log(`edit of species 2: regrown and drawn ${median(request).toFixed(0)} ms after its request (goal 300 ms); ` +
              `${median(keystroke).toFixed(0)} ms after the keystroke, with the editor's 150 ms debounce`);
} finally {
  await browser.close();
  studio.kill('SIGTERM');
  fs.rmSync(folder, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
}
