// The mixed page of step 58a in the kai face.
document.querySelector('#segFont [data-value="kai"]').click();
check(window.__velmora.settings.font === 'kai', `font setting ${window.__velmora.settings.font}`);
return mixedPage();
