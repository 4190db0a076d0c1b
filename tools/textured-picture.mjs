// Draws a .glb with a checker texture on its texture coordinates (bark on
// the tubes, a finer one on the leaves), in headless Chromium through
// three.js, and saves the picture: the check that the UVs are right that a
// reader can see, such as docs/images/textured.png.
//
//   node tools/textured-picture.mjs PLANT.glb OUT.png [WIDTHxHEIGHT]
//
// Needs Debian's chromium on PATH and three in tools/node_modules
// (scripts/setup installs both).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [plant, out, size = '900x900'] = process.argv.slice(2);
if (!plant || !out) {
  console.error('usage: node tools/textured-picture.mjs PLANT.glb OUT.png [WIDTHxHEIGHT]');
  process.exit(2);
}
const [width, height] = size.split('x').map(Number);
const three = pathToFileURL(path.join(here, 'node_modules', 'three')).href;
const glb = readFileSync(plant).toString('base64');
const page = `<!doctype html><html><body style="margin:0;background:#bcc7d6">
<script type="importmap">{"imports":{"three":"${three}/build/three.module.js",
"three/addons/":"${three}/examples/jsm/"}}</script>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
// A checker of n squares a side in two colours, repeated along V.
function checker(n, a, b) {
  const c = document.createElement('canvas');
  c.width = c.height = 256;
  const g = c.getContext('2d');
  for (let i = 0; i < n; ++i)
    for (let j = 0; j < n; ++j) {
      g.fillStyle = (i + j) % 2 ? a : b;
      g.fillRect((i * 256) / n, (j * 256) / n, 256 / n, 256 / n);
    }
  const t = new THREE.CanvasTexture(c);
  t.wrapS = t.wrapT = THREE.RepeatWrapping;
  t.colorSpace = THREE.SRGBColorSpace;
  return t;
}
const bark = checker(8, '#5a3d2b', '#e8d8b0'), leaf = checker(4, '#1d6b1d', '#d8f0a0');
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setSize(${width}, ${height});
renderer.setClearColor(0xbcc7d6);
document.body.appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.add(new THREE.HemisphereLight(0xffffff, 0x445566, 1.6));
const sun = new THREE.DirectionalLight(0xffffff, 2.2);
sun.position.set(-3, 5, 4);
scene.add(sun);
const bytes = Uint8Array.from(atob('${glb}'), (ch) => ch.charCodeAt(0));
new GLTFLoader().parse(bytes.buffer, '', (gltf) => {
  gltf.scene.traverse((o) => {
    if (!o.isMesh) return;
    const leaves = o.material.side === THREE.DoubleSide;
    o.material = new THREE.MeshStandardMaterial({ map: leaves ? leaf : bark, side: o.material.side, roughness: 0.9 });
  });
  scene.add(gltf.scene);
  const box = new THREE.Box3().setFromObject(gltf.scene);
  const centre = box.getCenter(new THREE.Vector3()), extent = box.getSize(new THREE.Vector3());
  const camera = new THREE.PerspectiveCamera(30, ${width} / ${height}, 0.01, 1e6);
  const distance = Math.max(extent.x, extent.y, extent.z) * 1.9;
  camera.position.set(centre.x + distance * 0.35, centre.y + distance * 0.15, centre.z + distance * 0.9);
  camera.lookAt(centre);
  renderer.render(scene, camera);
  document.title = 'ready';
}, (e) => { document.title = 'error ' + e; });
</script></body></html>`;
const dir = mkdtempSync(path.join(tmpdir(), 'verdix-textured-'));
try {
  const html = path.join(dir, 'page.html');
  writeFileSync(html, page);
  const args = ['--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--allow-file-access-from-files', `--user-data-dir=${path.join(dir, 'profile')}`,
    `--window-size=${width},${height}`, '--virtual-time-budget=15000', `--screenshot=${path.resolve(out)}`,
    pathToFileURL(html).href];
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  execFileSync('chromium', args, { stdio: ['ignore', 'ignore', 'ignore'] });
} finally {
  rmSync(dir, { recursive: true, force: true });
}
