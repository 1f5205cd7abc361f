import { createApp } from 'vue'
import '../shared/base.css'
import LinkApp from './LinkApp.vue'

createApp(LinkApp).mount('#app')
