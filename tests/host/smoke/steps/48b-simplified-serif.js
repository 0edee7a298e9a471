// The Simplified chapter of step 48a set in the serif family (bold): the characters the
// Traditional slices lack (这, 说, 们, 贵 ...) come from the loaded Simplified companion slices.
document.querySelector('#segFont [data-value="song"]').click();
check(window.__velmora.settings.font === 'song', `font setting ${window.__velmora.settings.font}`);
await sleep(800);
const serif = await window.__velmoraFontCheck('Velmora Serif');
check(serif.stack.includes('Velmora Serif'), `text set in ${serif.stack}`);
for (const ch of '这说们贵贱题') check(serif.fromCompanion.includes(ch), `${ch} is not drawn from a Simplified companion slice`);
check(serif.noCompanion === '', `no loaded companion face for ${serif.noCompanion}`);
check(serif.uncovered === '', `drawn without a loaded Velmora Serif face: ${serif.uncovered}`);
return serif;
