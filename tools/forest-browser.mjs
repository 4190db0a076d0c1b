// An instanced forest as a web page draws it: grows a forest with
// `verdix -g TREES 100 100 --instances K`, loads the .glb with three.js's
// GLTFLoader in Debian's Chromium (headless, SwiftShader, driven by
// puppeteer-core), draws it from above one side and reads its pixels back.
// Checks that every tree is an instance three.js made (EXT_mesh_gpu_instancing
// read, not one tree a variant), that the picture is not blank and that the
// trees cover the ground across it, not the few places the variants were
// walked; with --shot, saves the picture (docs/export.md's is made with it).
//
//   node tools/forest-browser.mjs --verdix build/bin/verdix --folder DIR
//        [--species S] [--trees N] [--variants K] [--size WxH] [--shot OUT.png]
//
// Prints "N passed, N failed"; exits 1 on a failure, 77 when there is no
// Chromium to run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => {
  if (a.startsWith('--')) pairs.push([a.slice(2), all[i + 1]]);
  return pairs;
}, []));
const { verdix, folder, shot } = args;
const species = args.species || '2', trees = Number(args.trees || 10000), variants = Number(args.variants || 16);
const [width, height] = (args.size || '960x600').split('x').map(Number);
if (!verdix || !folder || !(trees > 16) || !(variants >= 1) || !(width > 0) || !(height > 0)) {
  console.error('usage: forest-browser.mjs --verdix PATH --folder DIR [--species S] [--trees N > 16] ' +
                '[--variants K] [--size WxH] [--shot OUT.png]');
  process.exit(2);
}
const chromium = (process.env.PATH || '').split(':').map((d) => path.join(d, 'chromium'))
  .find((p) => fs.existsSync(p));
if (!chromium) {
  console.log('forest-browser: no chromium on PATH (scripts/setup installs it); skipped');
  process.exit(77);
}

let passed = 0, failedCount = 0;
function check(ok, what) {
  if (ok) ++passed;
  else ++failedCount;
  console.log((ok ? 'ok     ' : 'FAILED ') + what);
}

fs.rmSync(folder, { recursive: true, force: true });
fs.mkdirSync(folder, { recursive: true });
const forest = path.join(folder, 'forest.glb');
execFileSync(path.resolve(verdix), ['--quiet', '-t', species, '-g', String(trees), '100', '100', '--instances', String(variants),
                      '-o', forest], { cwd: folder, stdio: ['ignore', 'ignore', 'inherit'] });

// The page, three.js and the forest are served from one made-up origin by
// the page's own requests, answered here from the files.
const origin = 'http://forest.verdix.invalid';
const three = path.join(here, 'node_modules', 'three');
const page = `<!doctype html><html><body style="margin:0;background:#000">
<script type="importmap">{"imports":{"three":"${origin}/three/build/three.module.js",
"three/addons/":"${origin}/three/examples/jsm/"}}</script>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
const sky = 0xbcc7d6;
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setSize(${width}, ${height});
renderer.setClearColor(sky);
document.body.appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.add(new THREE.HemisphereLight(0xffffff, 0x445566, 1.6));
const sun = new THREE.DirectionalLight(0xffffff, 2.4);
sun.position.set(-3, 5, 4);
scene.add(sun);
new GLTFLoader().load('${origin}/forest.glb', (gltf) => {
  scene.add(gltf.scene);
  const instanced = [];
  gltf.scene.traverse((o) => { if (o.isInstancedMesh) instanced.push(o); });
  // Each variant's trees are one InstancedMesh a primitive: the trees are
  // the instances of one primitive of each variant.
  const byVariant = new Map();
  for (const m of instanced) byVariant.set(m.parent.uuid, Math.max(byVariant.get(m.parent.uuid) || 0, m.count));
  const box = new THREE.Box3();
  for (const m of instanced) {
    m.computeBoundingBox();
    box.union(m.boundingBox.clone().applyMatrix4(m.matrixWorld));
  }
  const centre = box.getCenter(new THREE.Vector3()), size = box.getSize(new THREE.Vector3());
  const camera = new THREE.PerspectiveCamera(35, ${width} / ${height}, 0.1, 1e5);
  const across = Math.max(size.x, size.z);
  camera.position.set(centre.x, centre.y + across * 0.7, centre.z + across * 1.2);
  camera.lookAt(centre.x, box.min.y, centre.z);
  renderer.render(scene, camera);
  // The picture as drawn: the share of pixels that are not the sky, and
  // the share of a grid of 12 x 8 patches that hold some.
  const gl = renderer.getContext();
  const pixels = new Uint8Array(${width} * ${height} * 4);
  gl.readPixels(0, 0, ${width}, ${height}, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  const sr = (sky >> 16) & 255, sg = (sky >> 8) & 255, sb = sky & 255;
  let drawn = 0;
  const patches = new Set();
  for (let y = 0; y < ${height}; ++y)
    for (let x = 0; x < ${width}; ++x) {
      const k = 4 * (y * ${width} + x);
      if (Math.abs(pixels[k] - sr) + Math.abs(pixels[k + 1] - sg) + Math.abs(pixels[k + 2] - sb) > 24) {
        ++drawn;
        patches.add(Math.floor(12 * x / ${width}) + 12 * Math.floor(8 * y / ${height}));
      }
    }
  window.forest = { variants: byVariant.size, trees: [...byVariant.values()].reduce((a, b) => a + b, 0),
                    drawn: drawn / (${width} * ${height}), patches: patches.size / 96 };
  document.title = 'ready';
}, undefined, (e) => { document.title = 'error ' + e; });
</script></body></html>`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'verdix-chromium-'));
const browserArgs = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--enable-unsafe-swiftshader', '--use-angle=swiftshader', `--window-size=${width},${height}`,
  '--user-data-dir=' + profile];
if (process.getuid && process.getuid() === 0) browserArgs.push('--no-sandbox');
const types = { '.js': 'text/javascript', '.glb': 'model/gltf-binary', '.html': 'text/html' };
let browser;
try {
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: browserArgs });
  const tab = await browser.newPage();
  await tab.setViewport({ width, height });
  tab.on('pageerror', (e) => check(false, 'no error on the page: ' + e.message));
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(origin + '/')) return request.abort();
    const name = url.slice(origin.length + 1).split('?')[0];
    let file = null;
    if (name === 'page.html') return request.respond({ contentType: 'text/html', body: page });
    if (name === 'forest.glb') file = forest;
    else if (name.startsWith('three/') && !name.includes('..')) file = path.join(three, name.slice(6));
    if (!file || !fs.existsSync(file)) return request.respond({ status: 404, body: '' });
    request.respond({ contentType: types[path.extname(file)] || 'application/octet-stream',
                      body: fs.readFileSync(file) });
  });
  await tab.goto(origin + '/page.html');
  await tab.waitForFunction(() => document.title === 'ready' || document.title.startsWith('error'),
                            { timeout: 240000 });
  const title = await tab.title();
  check(title === 'ready', 'three.js loads the forest: ' + title);
  if (title === 'ready') {
    const f = await tab.evaluate(() => window.forest);
    check(f.variants === variants, `each of the ${variants} variants is an InstancedMesh (${f.variants})`);
    check(f.trees === trees, `three.js makes every one of the ${trees} trees (${f.trees})`);
    check(f.drawn > 0.2, `the picture is not blank: ${(100 * f.drawn).toFixed(1)}% of it is trees`);
    check(f.patches > 0.5, `the trees cover the ground across it: ${(100 * f.patches).toFixed(0)}% of its patches`);
    if (shot) await tab.screenshot({ path: shot });
  }
} catch (e) {
  check(false, 'the browser ran the page: ' + e.message);
} finally {
  if (browser) await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failedCount} failed`);
process.exit(failedCount ? 1 : 0);
