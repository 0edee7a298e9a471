// The mixed page of step 58a in the sans face (the system's, through the sans stack).
document.querySelector('#segFont [data-value="hei"]').click();
check(window.__velmora.settings.font === 'hei', `font setting ${window.__velmora.settings.font}`);
return mixedPage();
