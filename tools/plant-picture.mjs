// Draws a .glb as three.js shows it, with the file's own materials and
// textures, in headless Chromium, and saves the picture; with --levels,
// every level of detail of its first plant side by side (the billboard
// level too), each with its triangles under it. The pictures of
// docs/export.md are made with it.
//
//   node tools/plant-picture.mjs [--levels] PLANT.glb OUT.png [WIDTHxHEIGHT]
//
// Needs Debian's chromium on PATH and three in tools/node_modules
// (scripts/setup installs both).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const levels = args[0] === '--levels';
if (levels) args.shift();
const [plant, out, size = '900x900'] = args;
if (!plant || !out) {
  console.error('usage: node tools/plant-picture.mjs [--levels] PLANT.glb OUT.png [WIDTHxHEIGHT]');
  process.exit(2);
}
const [width, height] = size.split('x').map(Number);
const three = pathToFileURL(path.join(here, 'node_modules', 'three')).href;
const glb = readFileSync(plant).toString('base64');
const page = `<!doctype html><html><body style="margin:0;background:#bcc7d6;font:15px sans-serif">
<script type="importmap">{"imports":{"three":"${three}/build/three.module.js",
"three/addons/":"${three}/examples/jsm/"}}</script>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setSize(${width}, ${height});
renderer.setClearColor(0xbcc7d6);
document.body.appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.add(new THREE.HemisphereLight(0xffffff, 0x445566, 1.6));
const sun = new THREE.DirectionalLight(0xffffff, 2.4);
sun.position.set(-3, 5, 4);
scene.add(sun);
const loader = new GLTFLoader();
// Images through <img> elements, which the page's load (and so the
// screenshot) waits for.
loader.register((parser) => {
  parser.textureLoader = new THREE.TextureLoader(parser.options.manager);
  return { name: 'picture_images' };
});
const bytes = Uint8Array.from(atob('${glb}'), (ch) => ch.charCodeAt(0));
loader.parse(bytes.buffer, '', (gltf) => {
  const shown = [];
  if (${levels}) {
    // The first plant's node holds level 0; its MSFT_lod names the others.
    const json = gltf.parser.json;
    const first = json.nodes.findIndex((n) => n.extensions && n.extensions.MSFT_lod);
    const ids = [first, ...json.nodes[first].extensions.MSFT_lod.ids];
    return Promise.all(ids.map((i) => gltf.parser.getDependency('node', i))).then((nodes) => {
      nodes.forEach((node, k) => {
        let triangles = 0;
        node.traverse((o) => { if (o.isMesh) triangles += (o.geometry.index ? o.geometry.index.count : 0) / 3; });
        shown.push({ object: node, label: 'LOD' + k + ': ' + triangles.toLocaleString('en') + ' triangles' });
      });
      draw(shown);
    });
  }
  shown.push({ object: gltf.scene });
  draw(shown);
}, (e) => { document.title = 'error ' + e; });

function draw(shown) {
  // Side by side, one box's width apart.
  const box = new THREE.Box3().setFromObject(shown[0].object);
  const extent = box.getSize(new THREE.Vector3());
  const step = Math.max(extent.x, extent.z) * 1.15;
  shown.forEach((s, k) => { s.object.position.x += k * step; scene.add(s.object); });
  const all = new THREE.Box3();
  for (const s of shown) all.expandByObject(s.object);
  const centre = all.getCenter(new THREE.Vector3()), size = all.getSize(new THREE.Vector3());
  const camera = new THREE.PerspectiveCamera(30, ${width} / ${height}, 0.01, 1e6);
  const fit = Math.max(size.y, size.x * ${height} / ${width});
  const distance = fit / (2 * Math.tan(THREE.MathUtils.degToRad(15))) * 1.12 + Math.max(size.z, 0) / 2;
  const single = shown.length === 1;
  camera.position.set(centre.x + (single ? distance * 0.35 : 0), centre.y + distance * 0.12,
                      centre.z + distance * (single ? 0.9 : 1));
  camera.lookAt(centre);
  camera.updateMatrixWorld();
  renderer.render(scene, camera);
  for (const s of shown) {
    if (!s.label) continue;
    const b = new THREE.Box3().setFromObject(s.object);
    const p = new THREE.Vector3((b.min.x + b.max.x) / 2, b.min.y, (b.min.z + b.max.z) / 2).project(camera);
    const label = document.createElement('div');
    label.textContent = s.label;
    label.style = 'position:absolute;transform:translateX(-50%);color:#181a1e;left:' +
      ((p.x + 1) / 2 * ${width}) + 'px;top:' + ((1 - p.y) / 2 * ${height} + 8) + 'px';
    document.body.appendChild(label);
  }
  document.title = 'ready';
}
</script></body></html>`;
const dir = mkdtempSync(path.join(tmpdir(), 'verdix-picture-'));
try {
  const html = path.join(dir, 'page.html');
  writeFileSync(html, page);
  const chromium = ['--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--allow-file-access-from-files', '--hide-scrollbars', `--user-data-dir=${path.join(dir, 'profile')}`,
    `--window-size=${width},${height}`, '--virtual-time-budget=20000', `--screenshot=${path.resolve(out)}`,
    pathToFileURL(html).href];
  if (process.getuid?.() === 0) chromium.unshift('--no-sandbox');
  execFileSync('chromium', chromium, { stdio: ['ignore', 'ignore', 'ignore'] });
} finally {
  rmSync(dir, { recursive: true, force: true });
}
