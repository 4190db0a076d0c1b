// The studio's page: breed families, follow their lineage, look at one plant,
// edit its L-system. Everything comes from the studio's JSON API (docs/studio.md)
// and its files; text from files and requests is only ever set as text.
import * as THREE from '/three/build/three.module.min.js';
import { GLTFLoader } from '/three/examples/jsm/loaders/GLTFLoader.js';
import { OrbitControls } from '/three/examples/jsm/controls/OrbitControls.js';
import { MeshoptDecoder } from '/three/examples/jsm/libs/meshopt_decoder.module.js';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const statusLine = $('status');

function say(text, kind = 'ok') {
  statusLine.textContent = text;
  document.body.dataset.status = kind;
}
function failed(why) {
  say(String(why), 'error');
  console.error('verdix studio: ' + why);
}
window.addEventListener('error', (e) => failed(e.message));
window.addEventListener('unhandledrejection', (e) => failed(e.reason && e.reason.message || e.reason));

// Text into an element, as text.
function el(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

async function api(path, body) {
  const init = { headers: { 'X-Verdix-Token': token } };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  const data = await res.json().catch(() => ({}));
  if (!res.ok) {
    const e = new Error(data.error || ('the studio answered ' + res.status));
    e.status = res.status;
    e.data = data;
    throw e;
  }
  return data;
}

// ---- Drawing: one renderer on a canvas fixed behind the page draws each view
// into the rectangle its element has on the screen.

const canvas = $('gl');
// Smoothed edges, unless the browser draws without a GPU (SwiftShader),
// where they cost several times the drawing.
function drawsInSoftware() {
  const gl = document.createElement('canvas').getContext('webgl2');
  const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
  return !!info && /SwiftShader|llvmpipe|software/i.test(gl.getParameter(info.UNMASKED_RENDERER_WEBGL));
}
const renderer = new THREE.WebGLRenderer({ canvas, antialias: !drawsInSoftware(), alpha: true });
renderer.setPixelRatio(window.devicePixelRatio);
renderer.setScissorTest(true);
const loader = new GLTFLoader();
// The studio's families are compressed (EXT_meshopt_compression).
loader.setMeshoptDecoder(MeshoptDecoder);
// A plant file of the studio's, loaded and decoded. Fetched whole, not
// through the loader's own reading, which copies it through a stream to
// report its progress (some 20 ms for a family of the larger species).
async function loadGlb(url) {
  const res = await fetch(url, { headers: { 'X-Verdix-Token': token } });
  if (!res.ok) throw new Error('the studio answered ' + res.status + ' for ' + url);
  return loader.parseAsync(await res.arrayBuffer(), '');
}
// What the grid loads at once: a mutation that adds a recursion can make a
// sibling of a hundred megabytes, which waits for a click of its own.
const kTileBytes = 16e6, kGridBytes = 160e6;
const background = new THREE.Color(0xbdc7d6);
const clock = new THREE.Clock();
// The wind, as the files' own data sways a plant (docs/export.md): time, and
// whether it blows (the one-plant view can stop it).
const windTime = { value: 0 };
let views = [];

// The documented sway, put into every material of a plant.
function addWind(root, strength) {
  const wind = { value: new THREE.Vector3(), base: new THREE.Vector3(0.8, 0, 0.35).multiplyScalar(strength) };
  root.traverse((object) => {
    if (!object.isMesh) return;
    for (const material of Array.isArray(object.material) ? object.material : [object.material]) {
      material.onBeforeCompile = (shader) => {
        shader.uniforms.time = windTime;
        shader.uniforms.wind = wind;
        shader.vertexShader = shader.vertexShader
          .replace('#include <common>', `#include <common>
#ifndef USE_UV1
attribute vec2 uv1;
#endif
#ifndef USE_UV2
attribute vec2 uv2;
#endif
attribute vec3 _pivot;
uniform float time;
uniform vec3 wind;
vec3 sway(vec3 p) {
  float bend = uv1.x * uv1.x;
  float wave = sin(time * (1.5 + uv2.x) + 6.2832 * uv1.y);
  vec3 offset = wind * bend * (0.6 + 0.4 * wave);
  offset += 0.05 * uv2.y * wave * length(wind);
  return p + offset * clamp(length(p - _pivot), 0.0, 1.0);
}`)
          .replace('#include <begin_vertex>', '#include <begin_vertex>\ntransformed = sway(transformed);');
      };
      material.customProgramCacheKey = () => 'verdix-wind';
      material.needsUpdate = true;
    }
  });
  return wind;
}

class View {
  constructor(element) {
    this.element = element;
    this.scene = new THREE.Scene();
    this.scene.background = background;
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x556655, 1.4));
    this.sun = new THREE.DirectionalLight(0xffffff, 2.2);
    this.scene.add(this.sun, this.sun.target);
    this.camera = new THREE.PerspectiveCamera(30, 1, 0.01, 1000);
    this.controls = new OrbitControls(this.camera, element);
    this.controls.enableDamping = false;
    this.controls.addEventListener('change', requestDraw);
    this.root = null;
    this.mixer = null;
    this.windOn = true;
    this.drawn = false;
    views.push(this);
  }
  // Shows a loaded glTF (its scene, or the group given), framed by box
  // (its own when none is given).
  show(root, box) {
    this.clear();
    this.root = root;
    this.scene.add(root);
    box = box || new THREE.Box3().setFromObject(root);
    if (box.isEmpty()) box = new THREE.Box3(new THREE.Vector3(-1, 0, -1), new THREE.Vector3(1, 2, 1));
    this.wind = addWind(root, 0.04 * Math.max(box.max.y - box.min.y, 0.1));
    this.frame(box);
    this.drawn = false;
    requestDraw();
  }
  frame(box) {
    const centre = box.getCenter(new THREE.Vector3());
    const size = box.getSize(new THREE.Vector3()).length() || 1;
    const elevation = THREE.MathUtils.degToRad(12), azimuth = THREE.MathUtils.degToRad(25);
    const direction = new THREE.Vector3(Math.cos(elevation) * Math.sin(azimuth), Math.sin(elevation),
                                        Math.cos(elevation) * Math.cos(azimuth));
    const distance = size / 2 / Math.tan(THREE.MathUtils.degToRad(15)) * 1.05;
    this.camera.position.copy(centre).addScaledVector(direction, distance);
    this.camera.near = distance / 100;
    this.camera.far = distance * 10;
    this.camera.updateProjectionMatrix();
    this.controls.target.copy(centre);
    this.controls.update();
    this.sun.position.copy(centre).add(new THREE.Vector3(-0.45, 0.65, 0.6).multiplyScalar(distance));
    this.sun.target.position.copy(centre);
  }
  // Takes the plant away (and frees what it holds on the GPU, when it is
  // not to be shown again).
  clear(free = false) {
    if (!this.root) return;
    this.scene.remove(this.root);
    if (free)
      this.root.traverse((o) => {
        if (o.geometry) o.geometry.dispose();
        if (o.material) for (const m of [].concat(o.material)) m.dispose();
      });
    this.root = null;
    this.mixer = null;
    this.wind = null;
  }
  dispose() {
    this.clear(true);
    this.controls.dispose();
    views = views.filter((v) => v !== this);
  }
  // The element's rectangle on the canvas, or null when it is not on screen.
  rect() {
    const r = this.element.getBoundingClientRect();
    if (r.width < 2 || r.height < 2 || r.bottom < 0 || r.top > canvas.clientHeight || r.right < 0 ||
        r.left > canvas.clientWidth || !this.element.offsetParent)
      return null;
    return r;
  }
}

function resize() {
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.floor(w * renderer.getPixelRatio()) ||
      canvas.height !== Math.floor(h * renderer.getPixelRatio()))
    renderer.setSize(w, h, false);
}

// A frame draws when something changed since the last drawing (a page
// that draws at once, as a new family does, leaves its frame nothing to do).
let pending = false, changed = false;
function requestDraw() {
  changed = true;
  if (pending) return;
  pending = true;
  requestAnimationFrame(frame);
}
let windTimer = 0, lastTook = 0;
function frame() {
  pending = false;
  if (changed) drawNow();
  // The wind keeps the views moving while one shows a plant, drawing at
  // most a quarter of the time: large plants on a slow GPU (or none) leave
  // the page free to answer.
  if (!windTimer && !pending && views.some((v) => v.root && v.windOn && v.rect())) {
    if (lastTook < 12) requestDraw();
    else windTimer = setTimeout(() => { windTimer = 0; requestDraw(); }, 3 * lastTook);
  }
}
function drawNow() {
  const started = performance.now();
  changed = false;
  resize();
  windTime.value = clock.getElapsedTime();
  renderer.setScissorTest(false);
  renderer.setClearColor(0x000000, 0);
  renderer.clear();
  renderer.setScissorTest(true);
  for (const view of views) {
    const r = view.rect();
    if (!r) continue;
    const y = canvas.clientHeight - r.bottom;
    renderer.setViewport(r.left, y, r.width, r.height);
    renderer.setScissor(r.left, y, r.width, r.height);
    view.camera.aspect = r.width / r.height;
    view.camera.updateProjectionMatrix();
    if (view.wind) view.wind.value.copy(view.wind.base).multiplyScalar(view.windOn ? 1 : 0);
    renderer.render(view.scene, view.camera);
    if (view.root) view.drawn = true;
  }
  lastTook = performance.now() - started;
}
window.addEventListener('resize', requestDraw);
window.addEventListener('scroll', requestDraw, { passive: true });

// The share of the pixels of each element the selector finds that are not
// the background, as drawn now (one drawing for all): the tests' and the
// benchmark's look at what the page shows.
function coverage(selector) {
  drawNow();
  const ratio = renderer.getPixelRatio();
  const gl = renderer.getContext();
  const width = gl.drawingBufferWidth, height = gl.drawingBufferHeight;
  // One read of the whole canvas: a read stalls the pipeline, each one.
  const pixels = new Uint8Array(width * height * 4);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  const hex = background.getHex();  // as drawn: sRGB
  const bg = [(hex >> 16) & 255, (hex >> 8) & 255, hex & 255];
  return [...document.querySelectorAll(selector)].map((element) => {
    const r = element.getBoundingClientRect();
    const x0 = Math.max(0, Math.floor(r.left * ratio)), x1 = Math.min(width, Math.floor(r.right * ratio));
    const y0 = Math.max(0, Math.floor((canvas.clientHeight - r.bottom) * ratio));
    const y1 = Math.min(height, Math.floor((canvas.clientHeight - r.top) * ratio));
    if (x1 <= x0 || y1 <= y0) return 0;
    let differ = 0;
    for (let y = y0; y < y1; ++y)
      for (let x = x0, i = (y * width + x0) * 4; x < x1; ++x, i += 4) {
        const d = Math.abs(pixels[i] - bg[0]) + Math.abs(pixels[i + 1] - bg[1]) + Math.abs(pixels[i + 2] - bg[2]);
        if (d > 24) ++differ;
      }
    return differ / ((x1 - x0) * (y1 - y0));
  });
}
window.verdixStudio = { coverage, timings: {} };

// ---- The pages of the studio.

let lineage = [];        // the generations, as /api/lineage gives them
let current = null;      // the generation the breed page shows
let currentPlant = null; // the sibling the one-plant page shows
let gridViews = [];

function showPage(name) {
  for (const section of document.querySelectorAll('.page')) section.hidden = section.id !== name;
  for (const tab of document.querySelectorAll('.tab')) tab.classList.toggle('current', tab.dataset.show === name);
  document.body.dataset.page = name;
  requestDraw();
}
for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => showPage(tab.dataset.show));

function seedInput() {
  const text = $('seed').value.trim();
  return text === '' ? undefined : text;
}
function randomSeed() {
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  return ((BigInt(words[0]) << 32n) | BigInt(words[1])).toString();
}
function speciesName(k) {
  const s = speciesList.find((e) => e.species === k);
  return s ? s.name : '';
}
function parentLabel(parent) {
  if (parent.kind === 'species') return 'species ' + parent.species + ' (' + speciesName(parent.species) + ')';
  if (parent.kind === 'typed') return 'a typed L-system';
  if (parent.kind === 'sibling') return parent.id;
  return parent.name;
}

// Breeds a family from parent ({species}, {lsystem} or {sibling}).
async function breed(parent, seed) {
  const clicked = performance.now();
  const body = {
    parent,
    siblings: Number($('siblings').value) || 16,
    mutations: Number($('mutations').value),
  };
  if (!(body.mutations >= 0)) body.mutations = 3;
  if (seed !== undefined) body.seed = seed;
  say('growing ' + body.siblings + ' siblings…', 'busy');
  let generation;
  try {
    generation = await api('/api/family', body);
  } catch (e) {
    if (e.status === 503) return failed('the studio is busy; try again in a moment');
    const failures = e.data && e.data.failed ? ' (' + e.data.failed.map((f) => f.sibling + ': ' + f.why).join('; ') + ')' : '';
    return failed('no family: ' + e.message + failures);
  }
  const grown = performance.now();
  // Its files load at once; the lineage is read again meanwhile.
  if (!lineage.some((g) => g.generation === generation.generation)) lineage.push(generation);
  const lineageRead = refreshLineage();
  await showGeneration(generation.generation, generation.failed || []);
  const drawn = performance.now();
  // From the click: the answer of the grow, the grid's files loaded, its
  // drawing handed to WebGL.
  const grid = window.verdixStudio.timings.grid || {};
  window.verdixStudio.timings.family = { grow: grown - clicked, loaded: grid.loaded - clicked, drawn: drawn - clicked,
                                         siblings: body.siblings };
  document.body.dataset.familyDrawnMs = String(Math.round(drawn - clicked));
  await lineageRead;
}

// The lineage as the studio has it (a read overtaken by a later one is
// dropped: it may not hold the generation just made).
let lineageReads = 0;
async function refreshLineage() {
  const serial = ++lineageReads;
  const generations = (await api('/api/lineage')).generations;
  if (serial !== lineageReads) return;
  lineage = generations;
  drawLineage();
}

// The generations as a tree: each under the sibling it was bred from.
function drawLineage() {
  const tree = $('lineage-tree');
  tree.replaceChildren();
  const byName = new Map(lineage.map((g) => [g.generation, g]));
  const children = new Map();
  const roots = [];
  for (const g of lineage) {
    const parentGeneration = g.parent.kind === 'sibling' ? g.parent.id.split('/')[0] : null;
    if (parentGeneration && byName.has(parentGeneration)) {
      if (!children.has(parentGeneration)) children.set(parentGeneration, []);
      children.get(parentGeneration).push(g);
    } else {
      roots.push(g);
    }
  }
  const item = (g) => {
    const li = el('li');
    li.dataset.generation = g.generation;
    const button = el('button', g.generation + ' · ' + g.siblings.length + ' of ' + g.family + ' · from ' +
                      parentLabel(g.parent));
    if (current && current.generation === g.generation) button.classList.add('current');
    button.addEventListener('click', () => showGeneration(g.generation, []));
    li.append(button);
    const kids = children.get(g.generation) || [];
    if (kids.length) {
      const chosen = [...new Set(kids.map((k) => k.parent.id.split('/')[1]))];
      li.append(el('span', 'chose ' + chosen.join(', '), 'chosen'));
      const ul = el('ul');
      for (const k of kids) ul.append(item(k));
      li.append(ul);
    }
    return li;
  };
  for (const g of roots) tree.append(item(g));
  if (!lineage.length) tree.append(el('li', 'Nothing bred yet: start from a species, an L-system or a file.', 'hint'));
  // The generation shown, in sight within the lineage's box.
  const shown = tree.querySelector('button.current');
  if (shown) {
    const box = tree.getBoundingClientRect(), at = shown.getBoundingClientRect();
    if (at.top < box.top || at.bottom > box.bottom) tree.scrollTop += at.top - box.top - box.height / 2;
  }
}

// The breed page for a generation: one view a sibling, all framed alike.
async function showGeneration(name, failures) {
  const g = lineage.find((e) => e.generation === name);
  if (!g) return failed('no generation ' + name);
  current = g;
  drawLineage();
  showPage('breed');
  $('breed-title').textContent = g.generation + ': ' + g.siblings.length + ' siblings of ' + parentLabel(g.parent);
  $('seed').placeholder = g.seed;
  const failedLine = $('breed-failed');
  failedLine.hidden = !failures.length;
  failedLine.textContent = failures.map((f) => 'sibling ' + f.sibling + ' did not grow: ' + f.why).join('; ');
  for (const v of gridViews) v.dispose();
  gridViews = [];
  const grid = $('grid');
  grid.replaceChildren();
  const chosen = new Set(lineage.filter((e) => e.parent.kind === 'sibling').map((e) => e.parent.id));
  const tiles = g.siblings.map((s) => {
    const tile = el('div', undefined, 'tile');
    tile.dataset.id = s.id;
    if (chosen.has(s.id)) tile.classList.add('chosen');
    const viewElement = el('div', undefined, 'view');
    const label = el('div', undefined, 'label');
    label.append(el('strong', String(s.sibling).padStart(2, '0')), el('span', s.mutation || 'unchanged', 'what'));
    const look = el('button', 'open');
    look.addEventListener('click', () => openPlant(s.id));
    label.append(look);
    tile.append(viewElement, label);
    grid.append(tile);
    const view = new View(viewElement);
    gridViews.push(view);
    // A click that did not turn the view breeds on from the sibling.
    let down = null;
    viewElement.addEventListener('pointerdown', (e) => { down = [e.clientX, e.clientY]; });
    viewElement.addEventListener('click', (e) => {
      if (down && Math.hypot(e.clientX - down[0], e.clientY - down[1]) > 4) return;
      breed({ sibling: s.id }, seedInput());
    });
    return { s, view };
  });
  // Each tile draws the sibling's lower level where the studio grew one
  // (the one-plant view and exports take the plant itself): the smallest
  // first, within the budget; the rest on a click.
  const gridFile = (s) => s.grid || s.glb;
  const gridBytes = (s) => (s.grid ? s.gridBytes : s.bytes);
  let budget = kGridBytes;
  const now = new Set([...tiles].sort((a, b) => gridBytes(a.s) - gridBytes(b.s)).filter(({ s }) => {
    if (gridBytes(s) > kTileBytes || gridBytes(s) > budget) return false;
    budget -= gridBytes(s);
    return true;
  }));
  say('loading ' + now.size + ' siblings…', 'busy');
  const loaded = await Promise.all(tiles.map((t) => now.has(t) ? loadGlb(gridFile(t.s)).catch(() => null) : null));
  const filesLoaded = performance.now();
  const box = new THREE.Box3();
  for (const gltf of loaded) if (gltf) box.expandByObject(gltf.scene);
  loaded.forEach((gltf, i) => {
    const tile = tiles[i].view.element.parentElement;
    if (!gltf) {
      tile.dataset.state = now.has(tiles[i]) ? 'failed' : 'large';
      if (!now.has(tiles[i])) {
        const show = el('button', 'show it (' + (gridBytes(tiles[i].s) / 1e6).toFixed(0) + ' MB)', 'show');
        show.addEventListener('click', async (e) => {
          e.stopPropagation();
          show.remove();
          tiles[i].view.show((await loadGlb(gridFile(tiles[i].s))).scene, box.isEmpty() ? undefined : box.clone());
          tile.dataset.state = 'drawn';
        });
        tiles[i].view.element.append(show);
      }
      return;
    }
    let meshes = 0;
    gltf.scene.traverse((o) => { if (o.isMesh) ++meshes; });
    tile.dataset.state = meshes ? 'drawn' : 'empty';
    if (!meshes) tiles[i].view.element.append(el('span', 'nothing grew', 'empty'));
    // One frame for all, so that sizes compare; a plant that would be a
    // few pixels in it is framed on its own, and says so.
    const own = new THREE.Box3().setFromObject(gltf.scene);
    const small = meshes && own.getSize(new THREE.Vector3()).length() < 0.08 * box.getSize(new THREE.Vector3()).length();
    if (small) {
      tile.dataset.framed = 'alone';
      tile.querySelector('.what').textContent += ' (enlarged)';
    }
    tiles[i].view.show(gltf.scene, small ? own : box.clone());
  });
  drawNow();
  window.verdixStudio.timings.grid = { loaded: filesLoaded, drawn: performance.now() };
  say(g.generation + ': ' + loaded.filter(Boolean).length + ' siblings');
  document.body.dataset.generation = g.generation;
}

async function parentOfCurrent() {
  const p = current.parent;
  if (p.kind === 'species') return { species: p.species };
  if (p.kind === 'sibling') return { sibling: p.id };
  const res = await fetch(p.lsys, { headers: { 'X-Verdix-Token': token } });
  return { lsystem: await res.text() };
}
$('another').addEventListener('click', async () => {
  if (!current) return failed('breed a family first');
  $('seed').value = randomSeed();
  breed(await parentOfCurrent(), seedInput());
});

// ---- One plant.

const plantView = new View($('plant-view'));
let plantParts = { grown: null, lod: null, growth: null };

function showText(pre, text, parentText) {
  pre.replaceChildren();
  const parentLines = new Set((parentText || '').split('\n').map((l) => l.trim()));
  text.split('\n').forEach((line, i) => {
    const row = el('span', undefined, parentText !== undefined && !parentLines.has(line.trim()) ? 'changed' : '');
    row.append(el('span', String(i + 1), 'number'), document.createTextNode(line + '\n'));
    pre.append(row);
  });
}

async function openPlant(id) {
  showPage('plant');
  say('opening ' + id + '…', 'busy');
  const p = await api('/api/plant?id=' + encodeURIComponent(id));
  currentPlant = p;
  $('plant-title').textContent = p.id + ' (sibling ' + p.sibling + ', seed ' + p.seed + '): ' + (p.mutation || 'unchanged');
  showText($('plant-text'), p.lsystem, p.parentLsystem);
  const estimate = $('estimate');
  estimate.replaceChildren(...(p.estimate || []).map((line) => el('li', line)));
  $('downloads').replaceChildren();
  $('lod').value = '';
  $('growth').disabled = true;
  $('growth').value = 1000;
  plantParts = { grown: await loadGlb(p.glb), lod: null, growth: null };
  plantView.windOn = $('wind').checked;
  plantView.show(plantParts.grown.scene);
  drawNow();
  say(p.id);
  document.body.dataset.plant = p.id;
}

$('wind').addEventListener('change', () => {
  for (const v of views) v.windOn = $('wind').checked;
  requestDraw();
});

$('lod').addEventListener('change', async () => {
  if (!currentPlant) return;
  const level = $('lod').value;
  if (level === '') return plantView.show(plantParts.grown.scene);
  if (!plantParts.lod) {
    say('growing its levels of detail…', 'busy');
    const v = await api('/api/view', { id: currentPlant.id, kind: 'lod' });
    plantParts.lod = await loadGlb(v.glb);
  }
  // Every level stands in the file (the lower ones in its second scene).
  const group = new THREE.Group();
  for (const scene of plantParts.lod.scenes) {
    scene.traverse((o) => {
      const m = /_LOD(\d+)$/.exec(o.name || '');
      if (m && Number(m[1]) === Number(level)) group.add(o.clone());
    });
  }
  plantView.show(group);
  say(currentPlant.id + ', level ' + level);
});

$('growth-load').addEventListener('click', async () => {
  if (!currentPlant) return;
  say('growing its growth…', 'busy');
  const v = await api('/api/view', { id: currentPlant.id, kind: 'growth' });
  plantParts.growth = await loadGlb(v.glb);
  const gltf = plantParts.growth;
  plantView.show(gltf.scene);
  const clip = gltf.animations.find((a) => a.name === 'growth') || gltf.animations[0];
  if (clip) {
    plantView.mixer = new THREE.AnimationMixer(gltf.scene);
    const action = plantView.mixer.clipAction(clip);
    action.play();
    plantView.clip = clip;
    scrub();
    $('growth').disabled = false;
  }
  say(currentPlant.id + ': its growth, ' + (clip ? clip.duration.toFixed(2) + ' s' : 'no animation'));
});
function scrub() {
  if (!plantView.mixer) return;
  const t = Number($('growth').value) / 1000 * Math.max(plantView.clip.duration - 1e-4, 0);
  plantView.mixer.setTime(t);
  requestDraw();
}
$('growth').addEventListener('input', scrub);

$('plant-breed').addEventListener('click', () => currentPlant && breed({ sibling: currentPlant.id }, seedInput()));
$('plant-edit').addEventListener('click', () => currentPlant && openEditor(currentPlant.lsystem));

$('export').addEventListener('submit', async (e) => {
  e.preventDefault();
  if (!currentPlant) return;
  const form = e.target;
  const formats = [...form.querySelectorAll('input[name="format"]:checked')].map((i) => i.value);
  const body = {
    id: currentPlant.id, formats,
    lod: Number(form.lod.value) || 1, compress: form.compress.checked, keepNodes: form.keepNodes.checked,
    sharedCaps: form.sharedCaps.checked, flatCaps: form.flatCaps.checked, size: Number(form.size.value) || 1024,
    quantize: form.quantize.checked, lodFiles: form.lodFiles.checked, lodEveryTube: form.lodEveryTube.checked,
    impostor: form.impostor.checked, windColors: form.windColors.checked, noTextures: form.noTextures.checked,
    noTangents: form.noTangents.checked,
  };
  if (Number(form.windLoop.value) > 0) body.windLoop = Number(form.windLoop.value);
  if (Number(form.windStrength.value) > 0) body.windStrength = Number(form.windStrength.value);
  if (Number(form.height.value) > 0) body.height = Number(form.height.value);
  if (Number(form.scale.value) > 0) body.scale = Number(form.scale.value);
  if (Number(form.growFrames.value) >= 2) {
    body.growFrames = Number(form.growFrames.value);
    body.fps = Number(form.fps.value) || 24;
  }
  say('exporting…', 'busy');
  const list = $('downloads');
  list.replaceChildren();
  try {
    const r = await api('/api/export', body);
    for (const f of r.files) {
      const a = el('a', f.name + ' (' + f.bytes.toLocaleString('en') + ' bytes)');
      a.href = f.url + '?download=1';
      a.download = f.name;
      const li = el('li');
      li.append(a);
      list.append(li);
    }
    say('exported ' + r.files.length + ' files into the studio\'s folder');
  } catch (err) {
    for (const m of (err.data && err.data.messages) || []) list.append(el('li', m));
    failed(err.message);
  }
});

// ---- Edit: the plant grows again as its text changes.

const editView = new View($('edit-view'));
let editSerial = 0;
let editTimer = 0;

function openEditor(text) {
  $('edit-text').value = text;
  showPage('edit');
  regrow();
}
$('edit-text').addEventListener('input', () => {
  clearTimeout(editTimer);
  editTimer = setTimeout(regrow, 150);
});
async function regrow() {
  const serial = ++editSerial;
  const started = performance.now();
  const text = $('edit-text').value;
  let r;
  try {
    r = await api('/api/grow', { lsystem: text });
  } catch (e) {
    return failed(e.status === 503 ? 'the studio is busy; the edit grows when it is free' : e.message);
  }
  if (serial !== editSerial) return;
  const warnings = $('warnings');
  warnings.replaceChildren(...r.warnings.map((w) => el('li', (w.line ? 'line ' + w.line + ': ' : '') + w.text)));
  $('edit-messages').replaceChildren(...r.messages.map((m) => el('li', m)));
  if (!r.ok) {
    editView.clear();
    requestDraw();
    return say('nothing grew: ' + (r.why || ''), 'error');
  }
  const gltf = await loadGlb(r.glb);
  if (serial !== editSerial) return;
  editView.show(gltf.scene);
  drawNow();
  const drawn = performance.now() - started;
  window.verdixStudio.timings.edit = { drawn };
  document.body.dataset.editDrawnMs = String(Math.round(drawn));
  say('grown again (' + r.warnings.length + ' warnings)');
}
$('edit-breed').addEventListener('click', () => breed({ lsystem: $('edit-text').value }, seedInput()));

// ---- Start.

let speciesList = [];

async function drawStart() {
  speciesList = (await api('/api/species')).species;
  const gallery = $('gallery');
  gallery.replaceChildren();
  for (const s of speciesList) {
    const card = el('div', undefined, 'card');
    card.dataset.species = String(s.species);
    if (s.thumbnail) {
      const img = el('img');
      img.src = s.thumbnail;
      img.alt = s.name;
      card.append(img);
    } else {
      card.append(el('div', undefined, 'none'));
    }
    card.append(el('div', s.species + ' · ' + s.name));
    const edit = el('button', 'edit');
    edit.addEventListener('click', async (e) => {
      e.stopPropagation();
      const res = await fetch(s.lsys, { headers: { 'X-Verdix-Token': token } });
      openEditor(await res.text());
    });
    card.append(edit);
    card.addEventListener('click', () => breed({ species: s.species }, seedInput()));
    gallery.append(card);
  }
  const files = (await api('/api/files')).files;
  const list = $('files');
  list.replaceChildren(...files.map((f) => {
    const li = el('li');
    const b = el('button', f);
    b.addEventListener('click', async () => {
      say('reading ' + f + '…', 'busy');
      const r = await api('/api/text?file=' + encodeURIComponent(f));
      openEditor(r.lsystem);
    });
    li.append(b);
    return li;
  }));
}
$('typed-edit').addEventListener('click', () => openEditor($('typed').value));
$('typed-breed').addEventListener('click', () => breed({ lsystem: $('typed').value }, seedInput()));

// A studio that has bred before opens on its last generation.
await drawStart();
await refreshLineage();
if (lineage.length) await showGeneration(lineage[lineage.length - 1].generation, []);
else showPage('start');
say('ready');
document.body.dataset.status = 'ready';
