/*
 * Keeps the sphere page as a single HTML literal and serves it with CRLF line ends. The title
 * placeholder appears once, inside the title element, and the data placeholder once, as the
 * initialiser of the DATA constant; these are what fill_template replaces. The page loads three.js
 * from a CDN and draws each point as a round sprite on a faint sphere of radius 0.5. It adds a
 * category legend, statistics, a label search, and click selection that highlights a point with
 * its five nearest visible neighbours. The CRLF conversion runs once, on the first page_template
 * call.
 */
#include <string>
#include <string_view>

#include "viz/page.hpp"

namespace zelvorin::viz {

namespace {

// Written with "\n" line ends for readability; the page carries CRLF.
constexpr std::string_view kTemplate = R"ZVPAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>__ZELVORIN_TITLE__</title>
<style>
  html, body { margin: 0; height: 100%; overflow: hidden; background: #1a1a2e; color: #e0e0e0;
    font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; font-size: 13px; }
  canvas { display: block; cursor: grab; }
  .panel { position: absolute; background: rgba(22, 22, 44, 0.82); border: 1px solid rgba(255, 255, 255, 0.08);
    border-radius: 8px; padding: 10px 12px; backdrop-filter: blur(6px); box-sizing: border-box; }
  .panel h3 { margin: 0 0 6px; font-size: 12px; letter-spacing: 0.06em; text-transform: uppercase; color: #9aa4c0; }
  #legend { top: 12px; left: 12px; max-height: 60vh; overflow-y: auto; min-width: 160px; }
  .legend-row { display: flex; align-items: center; gap: 8px; padding: 2px 0; cursor: pointer; user-select: none; }
  .legend-row.hidden-cat { opacity: 0.25; }
  .dot { width: 10px; height: 10px; border-radius: 50%; flex: none; }
  .count { margin-left: auto; color: #9aa4c0; padding-left: 10px; }
  #tooltip { display: none; pointer-events: none; z-index: 10; max-width: 320px; word-wrap: break-word; }
  #info { display: none; top: 12px; right: 12px; width: 320px; max-height: 80vh; overflow-y: auto; }
  #info .title { font-weight: bold; font-size: 14px; margin-bottom: 6px; word-wrap: break-word; }
  .tag { display: inline-block; padding: 1px 8px; border-radius: 10px; margin-bottom: 6px; }
  .coord { font-family: ui-monospace, Menlo, Consolas, monospace; }
  .neighbor { display: flex; justify-content: space-between; gap: 8px; padding: 2px 0; cursor: pointer; }
  .neighbor:hover { color: #ffffff; }
  #stats { bottom: 12px; left: 12px; min-width: 200px; }
  .stat { display: flex; justify-content: space-between; gap: 16px; }
  #search { bottom: 12px; right: 12px; }
  #search input { background: rgba(0, 0, 0, 0.3); color: #e0e0e0; border: 1px solid #445; border-radius: 4px;
    padding: 5px 8px; width: 200px; font: inherit; }
</style>
</head>
<body>
<div id="legend" class="panel"><h3>Categories</h3></div>
<div id="tooltip" class="panel"></div>
<div id="info" class="panel"></div>
<div id="stats" class="panel"><h3>Stats</h3></div>
<div id="search" class="panel"><input id="search-input" type="text" placeholder="Search labels..." autocomplete="off"></div>
<script src="https://cdnjs.cloudflare.com/ajax/libs/three.js/r128/three.min.js"></script>
<script>
const DATA = /*__ZELVORIN_DATA__*/;
(function () {
  'use strict';
  const PALETTE = ['#4FC3F7', '#FF8A65', '#81C784', '#BA68C8', '#FFF176', '#F06292', '#4DD0E1', '#A1887F',
                   '#90A4AE', '#AED581', '#7986CB', '#FFB74D', '#E57373', '#64B5F6', '#DCE775', '#9575CD'];
  const NORMAL_SIZE = 4.0, BIG_SIZE = 6.0, SMALL_SIZE = 2.0, DIM = 0.3, NEIGHBORS = 5;
  const points = DATA.points;
  const n = points.length;

  // Every label and category reaches the page as text (textContent), never as markup.
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function nameOf(i) { return points[i].label !== '' ? points[i].label : 'Point ' + i; }

  const cats = Array.from(new Set(points.map(function (p) { return p.cat; }))).sort();
  const colorOf = new Map();
  cats.forEach(function (c, k) { colorOf.set(c, PALETTE[k % PALETTE.length]); });
  const counts = new Map();
  points.forEach(function (p) { counts.set(p.cat, (counts.get(p.cat) || 0) + 1); });
  const hidden = new Set();
  function visible(i) { return !hidden.has(points[i].cat); }

  // Scene.
  const renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.setSize(window.innerWidth, window.innerHeight);
  renderer.setClearColor(0x1a1a2e);
  document.body.insertBefore(renderer.domElement, document.body.firstChild);
  const canvas = renderer.domElement;
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(55, window.innerWidth / window.innerHeight, 0.01, 100);
  scene.add(new THREE.AmbientLight(0x404060, 2));
  const sun = new THREE.DirectionalLight(0xffffff, 0.6);
  sun.position.set(3, 5, 4);
  scene.add(sun);
  scene.add(new THREE.Mesh(new THREE.IcosahedronGeometry(0.5, 3),
    new THREE.MeshBasicMaterial({ color: 0x334466, wireframe: true, transparent: true, opacity: 0.06 })));

  const positions = new Float32Array(n * 3), colors = new Float32Array(n * 3), sizes = new Float32Array(n);
  const baseColors = points.map(function (p) { return new THREE.Color(colorOf.get(p.cat)); });
  points.forEach(function (p, i) { positions[3 * i] = p.x; positions[3 * i + 1] = p.y; positions[3 * i + 2] = p.z; });
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.BufferAttribute(colors, 3));
  geometry.setAttribute('size', new THREE.BufferAttribute(sizes, 1));
  // A sprite is a few CSS pixels across at the viewing distance (size 4 at depth 2.2: about 5),
  // so that thousands of points stay apart instead of covering the view.
  const material = new THREE.ShaderMaterial({
    uniforms: { opacity: { value: 1.0 }, pixelRatio: { value: renderer.getPixelRatio() } },
    vertexShader: [
      'attribute float size;',
      'uniform float pixelRatio;',
      'varying vec3 vColor;',
      'void main() {',
      '  vColor = color;',
      '  vec4 mv = modelViewMatrix * vec4(position, 1.0);',
      '  gl_PointSize = size * 3.0 * pixelRatio / -mv.z;',
      '  gl_Position = projectionMatrix * mv;',
      '}'].join('\n'),
    fragmentShader: [
      'uniform float opacity;',
      'varying vec3 vColor;',
      'void main() {',
      '  float d = length(gl_PointCoord - vec2(0.5));',
      '  if (d > 0.5) discard;',
      '  gl_FragColor = vec4(vColor, opacity * (1.0 - smoothstep(0.3, 0.5, d)));',
      '}'].join('\n'),
    vertexColors: true, transparent: true, depthWrite: false
  });
  const cloud = new THREE.Points(geometry, material);
  scene.add(cloud);
  let lines = null;

  function setColor(i, factor) {
    const c = baseColors[i];
    colors[3 * i] = c.r * factor; colors[3 * i + 1] = c.g * factor; colors[3 * i + 2] = c.b * factor;
  }
  function commit(opacity) {
    material.uniforms.opacity.value = opacity;
    geometry.attributes.size.needsUpdate = true;
    geometry.attributes.color.needsUpdate = true;
  }
  function normalSizes() { for (let i = 0; i < n; i++) sizes[i] = visible(i) ? NORMAL_SIZE : 0; }
  function removeLines() {
    if (lines) { scene.remove(lines); lines.geometry.dispose(); lines.material.dispose(); lines = null; }
  }

  // Camera on a sphere around the origin, moved by hand (no control library).
  let camTheta = 0, camPhi = Math.PI / 2, camR = 2.2;
  function placeCamera() {
    camera.position.set(camR * Math.sin(camPhi) * Math.sin(camTheta), camR * Math.cos(camPhi),
                        camR * Math.sin(camPhi) * Math.cos(camTheta));
    camera.lookAt(0, 0, 0);
  }
  placeCamera();

  // Panels.
  const legend = document.getElementById('legend');
  const tooltip = document.getElementById('tooltip');
  const info = document.getElementById('info');
  const stats = document.getElementById('stats');
  const search = document.getElementById('search-input');
  let selected = -1;

  cats.forEach(function (c) {
    const row = el('div', 'legend-row');
    const dot = el('span', 'dot');
    dot.style.background = colorOf.get(c);
    row.appendChild(dot);
    row.appendChild(el('span', 'name', c));
    row.appendChild(el('span', 'count', String(counts.get(c))));
    row.addEventListener('click', function () {
      if (hidden.has(c)) hidden.delete(c); else hidden.add(c);
      row.classList.toggle('hidden-cat', hidden.has(c));
      if (selected >= 0) showNormal(); else { normalSizes(); commit(material.uniforms.opacity.value); }
    });
    legend.appendChild(row);
  });

  function range(key) {
    let lo = Infinity, hi = -Infinity;
    points.forEach(function (p) { lo = Math.min(lo, p[key]); hi = Math.max(hi, p[key]); });
    return n === 0 ? '[]' : '[' + lo.toFixed(3) + ', ' + hi.toFixed(3) + ']';
  }
  function statRow(name, value) {
    const row = el('div', 'stat');
    row.appendChild(el('span', '', name));
    row.appendChild(el('span', 'coord', value));
    stats.appendChild(row);
  }
  statRow('Points', n.toLocaleString());
  statRow('Categories', String(cats.length));
  statRow('PCA variance', (DATA.evr * 100).toFixed(1) + '%');
  statRow('r range', range('r'));
  statRow('\u03b8 range', range('theta'));
  statRow('\u03c6 range', range('phi'));

  function showNormal() {
    selected = -1;
    removeLines();
    info.style.display = 'none';
    normalSizes();
    for (let i = 0; i < n; i++) setColor(i, 1);
    commit(1.0);
  }

  function nearest(i) {
    const p = points[i], found = [];
    for (let j = 0; j < n; j++) {
      if (j === i || !visible(j)) continue;
      const q = points[j];
      found.push({ j: j, d: Math.hypot(p.x - q.x, p.y - q.y, p.z - q.z) });
    }
    found.sort(function (a, b) { return a.d - b.d; });
    return found.slice(0, NEIGHBORS);
  }

  function select(i) {
    selected = i;
    search.value = '';
    const near = nearest(i);
    const lit = new Set([i].concat(near.map(function (h) { return h.j; })));
    for (let j = 0; j < n; j++) {
      sizes[j] = !visible(j) ? 0 : lit.has(j) ? BIG_SIZE : SMALL_SIZE;
      setColor(j, lit.has(j) ? 1 : DIM);
    }
    commit(0.4);
    removeLines();
    const ends = [];
    near.forEach(function (h) {
      const p = points[i], q = points[h.j];
      ends.push(p.x, p.y, p.z, q.x, q.y, q.z);
    });
    const lineGeometry = new THREE.BufferGeometry();
    lineGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(ends), 3));
    lines = new THREE.LineSegments(lineGeometry,
      new THREE.LineBasicMaterial({ color: 0xffffff, transparent: true, opacity: 0.3 }));
    scene.add(lines);

    const p = points[i], color = colorOf.get(p.cat);
    info.replaceChildren();
    info.appendChild(el('div', 'title', nameOf(i)));
    const tag = el('span', 'tag', p.cat);
    tag.style.color = color;
    tag.style.background = color + '33';
    info.appendChild(tag);
    [['\u03b8', p.theta], ['\u03c6', p.phi], ['r', p.r]].forEach(function (c) {
      info.appendChild(el('div', 'coord', c[0] + ' = ' + c[1].toFixed(4)));
    });
    info.appendChild(el('h3', '', 'Nearest neighbors'));
    near.forEach(function (h) {
      const row = el('div', 'neighbor');
      row.appendChild(el('span', '', nameOf(h.j)));
      row.appendChild(el('span', 'coord', h.d.toFixed(4)));
      row.addEventListener('click', function () { select(h.j); });
      info.appendChild(row);
    });
    info.style.display = 'block';
  }

  search.addEventListener('input', function () {
    const text = search.value.toLowerCase();
    if (selected >= 0) { selected = -1; removeLines(); info.style.display = 'none'; }
    if (text === '') { showNormal(); return; }
    for (let i = 0; i < n; i++) {
      const hit = visible(i) && points[i].label.toLowerCase().includes(text);
      sizes[i] = !visible(i) ? 0 : hit ? BIG_SIZE : SMALL_SIZE;
      setColor(i, hit ? 1 : DIM);
    }
    commit(0.5);
  });

  // Picking: the nearest visible point within 0.02 of the pointer's ray.
  const raycaster = new THREE.Raycaster();
  raycaster.params.Points.threshold = 0.02;
  const pointer = new THREE.Vector2();
  function pick(clientX, clientY) {
    const box = canvas.getBoundingClientRect();
    pointer.set(((clientX - box.left) / box.width) * 2 - 1, -((clientY - box.top) / box.height) * 2 + 1);
    raycaster.setFromCamera(pointer, camera);
    const hits = raycaster.intersectObject(cloud);
    for (let k = 0; k < hits.length; k++) {
      if (sizes[hits[k].index] > 0) return hits[k].index;
    }
    return -1;
  }

  function showTooltip(i, x, y) {
    const p = points[i];
    tooltip.replaceChildren();
    tooltip.appendChild(el('b', '', nameOf(i)));
    tooltip.appendChild(el('div', '', 'Category: ' + p.cat));
    tooltip.appendChild(el('div', 'coord',
      '\u03b8 ' + p.theta.toFixed(3) + '  \u03c6 ' + p.phi.toFixed(3) + '  r ' + p.r.toFixed(3)));
    tooltip.style.left = (x + 14) + 'px';
    tooltip.style.top = (y + 14) + 'px';
    tooltip.style.display = 'block';
  }
  function hideTooltip() { tooltip.style.display = 'none'; }

  let down = null, dragged = false;
  function pressStart(x, y) { down = { x: x, y: y }; dragged = false; hideTooltip(); }
  function pressMove(x, y) {
    const dx = x - down.x, dy = y - down.y;
    if (dx !== 0 || dy !== 0) dragged = true;
    camTheta -= 0.005 * dx;
    camPhi = Math.min(Math.PI - 0.01, Math.max(0.01, camPhi - 0.005 * dy));
    down = { x: x, y: y };
    placeCamera();
  }
  function pressEnd(x, y) {
    const click = !dragged;
    down = null;
    if (!click) return;
    const i = pick(x, y);
    if (i >= 0) select(i); else { search.value = ''; showNormal(); }
  }

  canvas.addEventListener('mousedown', function (e) { pressStart(e.clientX, e.clientY); });
  window.addEventListener('mousemove', function (e) {
    if (down) { pressMove(e.clientX, e.clientY); canvas.style.cursor = 'grabbing'; return; }
    if (e.target !== canvas) { hideTooltip(); return; }
    const i = pick(e.clientX, e.clientY);
    if (i >= 0) { showTooltip(i, e.clientX, e.clientY); canvas.style.cursor = 'pointer'; }
    else { hideTooltip(); canvas.style.cursor = 'grab'; }
  });
  window.addEventListener('mouseup', function (e) { if (down) pressEnd(e.clientX, e.clientY); });
  canvas.addEventListener('touchstart', function (e) {
    if (e.touches.length === 1) pressStart(e.touches[0].clientX, e.touches[0].clientY);
  }, { passive: true });
  canvas.addEventListener('touchmove', function (e) {
    if (down && e.touches.length === 1) { e.preventDefault(); pressMove(e.touches[0].clientX, e.touches[0].clientY); }
  }, { passive: false });
  canvas.addEventListener('touchend', function (e) {
    if (down) { const t = e.changedTouches[0]; pressEnd(t.clientX, t.clientY); }
  });
  canvas.addEventListener('wheel', function (e) {
    e.preventDefault();
    camR = Math.min(10, Math.max(0.5, camR + 0.002 * e.deltaY));
    placeCamera();
  }, { passive: false });

  window.addEventListener('resize', function () {
    camera.aspect = window.innerWidth / window.innerHeight;
    camera.updateProjectionMatrix();
    renderer.setSize(window.innerWidth, window.innerHeight);
  });

  showNormal();
  (function frame() {
    renderer.render(scene, camera);
    requestAnimationFrame(frame);
  })();
})();
</script>
</body>
</html>
)ZVPAGE";

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb"; every other byte is
// copied, and text without line feeds comes back unchanged.
std::string with_crlf(std::string_view text) {
  std::string out;
  // Reserves one extra byte per 32 of input for the inserted returns, so a 3200-byte text gets
  // room for 3300; a text with more line feeds than that just lets the string grow.
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    // Only '\n' is looked at; a '\r' already in the input is copied as it is.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// The filled page expects DATA.evr as a fraction, shown as a percentage (0.734 reads 73.4%). Each
// DATA.points entry needs x, y and z for placement, r, theta and phi for the tooltip, info panel
// and stat ranges, cat for colour and legend, and label for search and names, an empty label
// showing as "Point i". Categories take palette colours in sorted order, so a 17th category
// repeats the first. A hidden category's points get size 0, which keeps them out of picking,
// neighbours and search hits.
const std::string& page_template() {
  // A function-local static is initialised once, on the first call, with the language making that
  // first initialisation thread-safe; the returned reference stays valid until program end, so
  // fill_template can keep searching it.
  static const std::string page = with_crlf(kTemplate);
  return page;
}

}  // namespace zelvorin::viz
