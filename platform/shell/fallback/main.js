// Stand-in page: asks the backend for Ping and ModelCatalog and shows the answers.
const out = document.getElementById('out');
const show = (line) => { out.textContent += '\n' + line; };
const L = window.lumenquill;
out.textContent = `platform: ${L ? L.platform : '(no runtime)'}`;
if (L) {
  L.call('Ping').then((v) => show(`Ping → ${JSON.stringify(v)}`), (e) => show(`Ping failed: ${e}`));
  L.call('ModelCatalog').then(
    (rows) => show(`ModelCatalog → ${rows.length} models\n${rows.map((r) => JSON.stringify(r)).join('\n')}`),
    (e) => show(`ModelCatalog failed: ${e}`));
  L.onFileDrop((x, y, paths) => show(`dropped at ${x},${y}: ${paths.join(', ')}`));
}
